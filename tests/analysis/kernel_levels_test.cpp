// Every level of the analysis kernels with wider forms gives the scalar
// form's bits: the local distances of a batch of lines, the warping's line
// costs, steps and minimum. Odd lengths around the vector widths, starts off
// the vector alignment, and inputs with subnormals, infinities and NaN. (The
// peak test and the strongest bins are compared level by level in
// vectrogram_test.cpp.)
#include "analysis/FeatureColumns.h"
#include "analysis/WarpKernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "tests/support/AwkwardValues.h"

namespace {

using foundation::simd::Level;
namespace simd = foundation::simd;
namespace wk = analysis::warpkernels;

// Costs and distances are never negative: the magnitudes of awkward values.
std::vector<float> costs(size_t n, uint64_t seed) {
    std::vector<float> v = testsupport::awkwardValues<float>(n, seed);
    for (float &x : v) x = std::fabs(x);
    return v;
}

// A kernel run at a level over a line of n cells starting `offset` into its
// arrays; every output it writes, as bits, with what it returns last.
struct Kernel {
    const char *name;
    std::function<std::vector<uint32_t>(Level, int64_t n, int64_t offset, uint64_t seed)> run;
};

std::vector<uint32_t> bitsOf(const std::vector<float> &v) {
    std::vector<uint32_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
}

const Kernel kernels[] = {
    {"lineCosts",
     [](Level l, int64_t n, int64_t offset, uint64_t seed) {
         const std::vector<float> prev = costs(size_t(n + offset + 2), seed), dist = costs(size_t(n + offset), seed + 1);
         std::vector<float> out(size_t(n) + 1, -1.0f);
         const int64_t start = seed % 2;  // with and without a cell before the line
         const bool ordered = wk::lineCosts(l, prev.data() + offset, n + start, start, dist.data() + offset, 1.4f,
                                            out.data());
         std::vector<uint32_t> b = bitsOf(out);
         b.push_back(ordered);
         return b;
     }},
    {"lineSteps",
     [](Level l, int64_t n, int64_t offset, uint64_t seed) {
         const std::vector<float> prev = costs(size_t(n + offset + 1), seed), line = costs(size_t(n + offset), seed + 1);
         std::vector<uint32_t> b;
         for (bool alongY : {true, false}) {
             std::vector<uint8_t> steps(size_t(n) + 1, 9), alternatives(size_t(n) + 1, 9);
             wk::lineSteps(l, prev.data() + offset, n + 1, 1, line.data() + offset, prev[0], alongY, steps.data(),
                           alternatives.data());
             b.insert(b.end(), steps.begin(), steps.end());
             b.insert(b.end(), alternatives.begin(), alternatives.end());
         }
         return b;
     }},
    {"minimum",
     [](Level l, int64_t n, int64_t offset, uint64_t seed) {
         const std::vector<float> v = testsupport::awkwardValues<float>(size_t(n + offset), seed, seed % 3 != 0);
         bool unordered = false;
         const float m = wk::minimum(l, v.data() + offset, n, unordered);
         return std::vector<uint32_t>{std::bit_cast<uint32_t>(m), unordered};
     }},
    {"distancesTo",
     [](Level l, int64_t n, int64_t offset, uint64_t seed) {
         const int64_t height = 1 + int64_t(seed % 13), lines = 1 + int64_t(seed % 4);
         analysis::FeatureColumns tiled(height);
         const std::vector<double> values = testsupport::awkwardValues<double>(size_t((n + offset) * height), seed);
         for (int64_t c = 0; c < n + offset; ++c) tiled.append(values.data() + c * height);
         const std::vector<double> other = testsupport::awkwardValues<double>(size_t(height * lines + 1), seed + 2);
         const double *others[4] = {other.data() + 1, other.data(), other.data() + height, other.data() + 1};
         std::vector<float> out(size_t(lines * (n + 1)), -1.0f);
         analysis::DistanceRounding nearest;
         tiled.distancesTo(l, others, lines, height, offset, n, out.data(), n + 1);
         return bitsOf(out);
     }},
};

TEST(AnalysisKernelLevels, EveryLevelGivesTheScalarBits) {
    int compared = 0;
    for (const Kernel &k : kernels)
        for (int64_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 257, 258, 300, 1001})
            for (int64_t offset : {0, 1, 5}) {
                const uint64_t seed = uint64_t(n * 3 + offset);
                const std::vector<uint32_t> scalar = k.run(Level::Scalar, n, offset, seed);
                for (Level level : simd::usable()) {
                    ASSERT_EQ(k.run(level, n, offset, seed), scalar)
                        << k.name << " n " << n << " offset " << offset << " at " << simd::name(level);
                    ++compared;
                }
            }
    EXPECT_GE(compared, 4 * 17 * 3);
}

}  // namespace
