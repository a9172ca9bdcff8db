// Every level of the vector kernels with wider forms gives the scalar form's
// bits: odd lengths around the vector widths, starts off the vector
// alignment, and inputs with subnormals, infinities and NaN.
#include "foundation/VectorKernels.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/AwkwardValues.h"

namespace {

using foundation::simd::Level;
namespace simd = foundation::simd;
namespace vectorKernels = foundation::vectors;

// A kernel run at a level over n values from `offset` into the inputs; its
// output (with one guard value past the end, which must stay as it was).
struct Kernel {
    const char *name;
    std::function<std::vector<double>(Level, const std::vector<double> &, const std::vector<double> &, int, int)> run;
};

const Kernel kernels[] = {
    {"mix2",
     [](Level l, const std::vector<double> &a, const std::vector<double> &b, int offset, int n) {
         std::vector<double> out(size_t(n) + 1, -7.0);
         vectorKernels::mix2(l, out.data(), a.data(), offset, b.data(), offset + 1, n);
         return out;
     }},
    {"postHann",
     [](Level l, const std::vector<double> &a, const std::vector<double> &, int offset, int n) {
         std::vector<double> out(size_t(n) + 1, -7.0);
         vectorKernels::postHann(l, a.data() + offset, out.data(), n);
         return out;
     }},
    {"postHannDeriv",
     [](Level l, const std::vector<double> &a, const std::vector<double> &, int offset, int n) {
         std::vector<double> out(size_t(n) + 1, -7.0);
         vectorKernels::postHannDeriv(l, a.data() + offset, out.data(), n);
         return out;
     }},
    {"postHannDerivBin",  // every bin of an even count, one at a time
     [](Level l, const std::vector<double> &a, const std::vector<double> &, int offset, int n) {
         const int even = n & ~1;
         std::vector<double> out(size_t(even) + 1, -7.0);
         for (int k = 0; k < even / 2; ++k) vectorKernels::postHannDerivBin(l, a.data() + offset, even, k, out.data() + 2 * k);
         return out;
     }},
};

TEST(VectorKernelLevels, EveryLevelGivesTheScalarBits) {
    int compared = 0;
    for (const Kernel &k : kernels)
        for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1001})
            for (int offset : {0, 1, 3}) {
                const std::vector<double> a = testsupport::awkwardValues<double>(size_t(n + 4), uint64_t(n * 7 + offset));
                const std::vector<double> b = testsupport::awkwardValues<double>(size_t(n + 4), uint64_t(n * 5 + 1));
                const std::vector<double> scalar = k.run(Level::Scalar, a, b, offset, n);
                EXPECT_EQ(scalar.back(), -7.0) << k.name << " wrote past the end, n " << n;
                for (Level level : simd::usable()) {
                    EXPECT_TRUE(testsupport::sameBits(k.run(level, a, b, offset, n), scalar))
                        << k.name << " n " << n << " offset " << offset << " at " << simd::name(level);
                    ++compared;
                }
            }
    EXPECT_GE(compared, 4 * 17 * 3);
}

}  // namespace
