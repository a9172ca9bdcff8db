// The magnitude kernel of the real FFT: every instruction-set form gives the
// values of the scalar expression sqrt(re * re + im * im), bit for bit.
#include "native/platform/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using foundation::simd::Level;

// Interleaved bins with wide exponents and the special values among them:
// zeros of both signs, subnormals, squares that overflow, infinities, NaN.
std::vector<double> spectrum(int bins) {
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {0.0, -0.0, 4.9e-324, -2.2e-308, 1e160, -3e200, inf, -inf,
                              std::numeric_limits<double>::quiet_NaN(), 3.0, 4.0, 1e-170};
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::vector<double> s(2 * static_cast<size_t>(bins));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = i % 5 == 3 ? special[(i / 5) % std::size(special)] : std::ldexp(mantissa(gen), exponent(gen));
    return s;
}

TEST(RealFFTMagnitudes, EveryFormGivesTheScalarBits) {
    int formsRun = 0;
    // Counts below and above each vector width, with every remainder.
    for (int bins : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 36, 513, 2049}) {
        const std::vector<double> s = spectrum(bins);
        std::vector<double> want(static_cast<size_t>(bins));
        for (int k = 0; k < bins; ++k) want[size_t(k)] = std::sqrt(s[2 * size_t(k)] * s[2 * size_t(k)] + s[2 * size_t(k) + 1] * s[2 * size_t(k) + 1]);
        for (Level form : foundation::simd::usable()) {
            ++formsRun;
            std::vector<double> got(static_cast<size_t>(bins) + 1, -1.0);
            kestrum::platform::magnitudesIn(form, s.data(), bins, got.data());
            for (int k = 0; k < bins; ++k) {
                const double w = want[size_t(k)], g = got[size_t(k)];
                if (std::isnan(w)) {
                    EXPECT_TRUE(std::isnan(g)) << "bin " << k << " of " << bins;
                    continue;
                }
                EXPECT_EQ(std::memcmp(&w, &g, sizeof w), 0) << "bin " << k << " of " << bins << ": " << g << " for " << w;
            }
            EXPECT_EQ(got[size_t(bins)], -1.0) << "written past the last bin";
        }
        std::vector<double> dispatched(static_cast<size_t>(bins));
        kestrum::platform::RealFFT<double>::magnitudes(s.data(), bins, dispatched.data());
        for (int k = 0; k < bins; ++k) {
            if (std::isnan(want[size_t(k)])) continue;
            EXPECT_EQ(dispatched[size_t(k)], want[size_t(k)]);
        }
    }
    EXPECT_GT(formsRun, 0);
}

// The scaled kernel rounds the square root, then its product with the
// factor: the bits of scaling the plain magnitudes afterwards, in every form
// and with factors that are not powers of two, negative or zero.
TEST(RealFFTMagnitudes, ScaledFormsGiveTheBitsOfScalingAfterwards) {
    for (double factor : {1.0 / 32, 1.0 / 7, -3.0, 0.0, 1e300}) {
        for (int bins : {0, 1, 3, 8, 9, 17, 513}) {
            const std::vector<double> s = spectrum(bins);
            std::vector<double> plain(static_cast<size_t>(bins));
            kestrum::platform::magnitudesIn(Level::Scalar, s.data(), bins, plain.data());
            for (Level form : foundation::simd::usable()) {
                std::vector<double> got(static_cast<size_t>(bins) + 1, -1.0);
                kestrum::platform::magnitudesIn(form, s.data(), bins, factor, got.data());
                for (int k = 0; k < bins; ++k) {
                    const double w = plain[size_t(k)] * factor, g = got[size_t(k)];
                    if (std::isnan(w)) {
                        EXPECT_TRUE(std::isnan(g)) << "bin " << k << " factor " << factor;
                        continue;
                    }
                    EXPECT_EQ(std::memcmp(&w, &g, sizeof w), 0) << "bin " << k << " factor " << factor << ": " << g;
                }
                EXPECT_EQ(got[size_t(bins)], -1.0) << "written past the last bin";
            }
        }
    }
}

// A spectrum and an output that start off the vector alignment: the same
// bits at every level.
TEST(RealFFTMagnitudes, MisalignedArraysGiveTheScalarBits) {
    for (int bins : {1, 7, 8, 9, 33}) {
        const std::vector<double> s = spectrum(bins + 1);
        std::vector<double> plain(static_cast<size_t>(bins));
        kestrum::platform::magnitudesIn(Level::Scalar, s.data() + 1, bins, plain.data());
        for (Level form : foundation::simd::usable()) {
            std::vector<double> got(static_cast<size_t>(bins) + 2, -1.0);
            kestrum::platform::magnitudesIn(form, s.data() + 1, bins, got.data() + 1);
            EXPECT_EQ(std::memcmp(plain.data(), got.data() + 1, plain.size() * sizeof(double)), 0)
                << bins << " bins at " << foundation::simd::name(form);
            EXPECT_EQ(got[0], -1.0);
            EXPECT_EQ(got[size_t(bins) + 1], -1.0);
        }
    }
}

// The forward transform may run on the caller's array; the result is the
// same as through the object's own input buffer, and the input is kept.
TEST(RealFFTMagnitudes, TransformOnTheCallersArrayKeepsInputAndBits) {
    kestrum::platform::RealFFT<double> fft(64);
    std::vector<double> x(65);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * double(i)) + 0.1 * double(i % 3);
    const std::vector<double> before = x;
    std::vector<double> viaBuffer(66);
    fft.forward(x.data() + 1, viaBuffer.data());  // offset: another alignment, through the buffer
    std::vector<double> shifted(x.begin() + 1, x.end());
    const double *direct = fft.forward(shifted.data());
    for (size_t k = 0; k < viaBuffer.size(); ++k) EXPECT_EQ(direct[k], viaBuffer[k]) << k;
    EXPECT_EQ(x, before);
}

}  // namespace
