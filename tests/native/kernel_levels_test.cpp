// Every level of the forward transform's split gives the scalar form's bits
// on any input: spectra with subnormals, infinities and NaN, every half size
// around the vector widths (the middle bin paired with itself or not),
// arrays off the vector alignment. A NaN is a NaN at every level, but which
// NaN (its sign and payload) may differ: the vector forms add the same two
// products the other way round, and of two NaNs an addition keeps its first. (The magnitudes are compared level by
// level in fft_magnitudes_test.cpp, the transform as a whole in
// real_fft_forward_test.cpp.)
#include "native/platform/RealFFTKernels.h"

#include <gtest/gtest.h>

#include "tests/support/AwkwardValues.h"

namespace {

using foundation::simd::Level;
namespace simd = foundation::simd;
namespace kernels = kestrum::platform::kernels;

// Twiddles laid out as the transform lays them, awkward values in place of
// the cosines and sines: (wi, wi) for every k, then (wr, -wr).
std::vector<double> twiddles(int h, int offset, uint64_t seed) {
    const size_t count = size_t(h / 2 + 1);
    const std::vector<double> v = testsupport::awkwardValues<double>(2 * count, seed);
    std::vector<double> w(size_t(offset) + 4 * count);
    double *spread = w.data() + offset, *paired = spread + 2 * count;
    for (size_t k = 0; k < count; ++k) {
        spread[2 * k] = spread[2 * k + 1] = v[2 * k];
        paired[2 * k] = v[2 * k + 1];
        paired[2 * k + 1] = -v[2 * k + 1];
    }
    return w;
}

TEST(RealFFTKernelLevels, SplitGivesTheScalarBitsOnAnyInput) {
    int compared = 0;
    for (int h = 1; h <= 40; ++h)
        for (int offset : {0, 1, 3}) {
            const uint64_t seed = uint64_t(h * 4 + offset);
            const std::vector<double> z = testsupport::awkwardValues<double>(size_t(2 * h + offset), seed);
            const std::vector<double> w = twiddles(h, offset, seed + 1);
            std::vector<double> scalar(size_t(2 * (h + 1)) + 1, -7.0);
            kernels::split(Level::Scalar, z.data() + offset, w.data() + offset, h, scalar.data());
            EXPECT_EQ(scalar.back(), -7.0) << "written past the spectrum, h " << h;
            for (Level level : simd::usable()) {
                std::vector<double> got(size_t(2 * (h + 1)) + 1 + size_t(offset), -7.0);
                kernels::split(level, z.data() + offset, w.data() + offset, h, got.data() + offset);
                EXPECT_TRUE(testsupport::sameBitsOrBothNaN(scalar.data(), got.data() + offset, scalar.size()))
                    << "h " << h << " offset " << offset << " at " << simd::name(level);
                ++compared;
            }
        }
    EXPECT_GE(compared, 40 * 3);
}

}  // namespace
