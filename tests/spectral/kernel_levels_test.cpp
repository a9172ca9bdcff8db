// Every level of the frame kernels with wider forms gives the scalar form's
// bits: the windowing of a frame (the magnitudes, the split and the
// stereogram's kernels are compared level by level in their own tests).
// Odd lengths around the vector widths, starts off the vector alignment,
// frames shorter and longer than the window, and inputs with subnormals,
// infinities and NaN.
#include "spectral/FFTFrames.h"

#include <gtest/gtest.h>

#include "tests/support/AwkwardValues.h"

namespace {

using foundation::simd::Level;
namespace simd = foundation::simd;

TEST(SpectralKernelLevels, WindowingGivesTheScalarBitsAtEveryLevel) {
    int compared = 0;
    for (int64_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 4096})
        for (int64_t length : {int64_t(-1), int64_t(0), n / 2, n - 1, n, n + 5})
            for (int64_t offset : {0, 1, 3}) {
                const uint64_t seed = uint64_t(n + offset);
                const std::vector<double> x = testsupport::awkwardValues<double>(size_t(n + 5 + offset), seed);
                const std::vector<double> w = testsupport::awkwardValues<double>(size_t(n + offset), seed + 1);
                std::vector<double> scalar(size_t(n) + 1, -7.0);
                spectral::FFTFrames::windowInto(Level::Scalar, x.data() + offset, length, w.data() + offset, n,
                                                scalar.data());
                EXPECT_EQ(scalar.back(), -7.0) << "written past the frame";
                for (Level level : simd::usable()) {
                    std::vector<double> got(size_t(n) + 1, -7.0);
                    spectral::FFTFrames::windowInto(level, x.data() + offset, length, w.data() + offset, n,
                                                    got.data());
                    EXPECT_TRUE(testsupport::sameBits(got, scalar))
                        << "n " << n << " length " << length << " offset " << offset << " at " << simd::name(level);
                    ++compared;
                }
            }
    EXPECT_GE(compared, 11 * 6 * 3);
}

}  // namespace
