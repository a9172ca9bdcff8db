// The forward real transform: even sizes up to 4096 go through a complex
// transform of half the size and our split, other sizes through FFTW's real
// transform.
// Both agree with the direct sum, every instruction-set form of the split
// gives the same bits, and where the input lies does not change them.
#include "native/platform/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

using foundation::simd::Level;
using kestrum::platform::RealFFT;

std::vector<double> noise(int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> x(static_cast<size_t>(n));
    for (double &v : x) v = value(gen);
    return x;
}

// X[k] = sum x[j] exp(-2 pi i j k / n), in long double.
std::vector<std::complex<long double>> directSum(const std::vector<double> &x) {
    const int n = static_cast<int>(x.size());
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<std::complex<long double>> w(static_cast<size_t>(n));
    for (int m = 0; m < n; ++m) w[size_t(m)] = std::polar(1.0L, -2 * pi * m / n);
    std::vector<std::complex<long double>> X(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        for (int j = 0; j < n; ++j)
            X[size_t(k)] += static_cast<long double>(x[size_t(j)]) * w[size_t((static_cast<long>(j) * k) % n)];
    return X;
}

// The largest distance between the interleaved bins and the direct sum.
template <typename T>
double worstError(const std::vector<std::complex<long double>> &want, const std::vector<T> &got) {
    double worst = 0;
    for (size_t k = 0; k < want.size(); ++k)
        worst = std::max(worst, static_cast<double>(std::abs(want[k] - std::complex<long double>(got[2 * k], got[2 * k + 1]))));
    return worst;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(RealFFTForward, AgreesWithTheDirectSumForEvenAndOddSizes) {
    for (int n : {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 18, 30, 64, 100, 1000, 1024, 4096, 8192}) {
        const std::vector<double> x = noise(n, static_cast<unsigned>(n));
        const auto want = directSum(x);
        RealFFT<double> f(n);
        std::vector<double> got(2 * static_cast<size_t>(f.bins()));
        f.forward(x.data(), got.data());
        // Rounding grows with log n; a wrong twiddle or pairing errs by O(1).
        EXPECT_LE(worstError(want, got), 1e-15 * n * std::log2(2.0 * n)) << n;
        EXPECT_EQ(got[1], 0.0) << n;
        EXPECT_FALSE(std::signbit(got[1])) << n;
        if (n % 2 == 0) {
            EXPECT_EQ(got[size_t(n) + 1], 0.0) << n;
            EXPECT_FALSE(std::signbit(got[size_t(n) + 1])) << n;
        }
    }
}

TEST(RealFFTForward, FloatsAgreeWithTheDirectSum) {
    for (int n : {2, 6, 7, 16, 1024}) {
        const std::vector<double> xd = noise(n, 5);
        const auto want = directSum(xd);
        const std::vector<float> x(xd.begin(), xd.end());
        RealFFT<float> f(n);
        std::vector<float> got(2 * static_cast<size_t>(f.bins()));
        f.forward(x.data(), got.data());
        EXPECT_LE(worstError(want, got), 1e-6 * n * std::log2(2.0 * n)) << n;
    }
}

// Sizes below and above the vector widths, with the middle bin paired with
// itself (h even) or not (h odd).
TEST(RealFFTForward, EveryFormOfTheSplitGivesTheScalarBits) {
    int formsRun = 0;
    for (int n : {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 30, 34, 64, 66, 1024, 4096}) {
        const std::vector<double> x = noise(n, 11);
        RealFFT<double> f(n);
        const size_t values = 2 * static_cast<size_t>(f.bins());
        std::vector<double> scalar(values + 1, -7.0);
        f.forward(x.data(), scalar.data(), Level::Scalar);
        EXPECT_EQ(scalar[values], -7.0) << "written past the last bin, n = " << n;
        for (Level form : foundation::simd::usable()) {
            ++formsRun;
            std::vector<double> got(values + 1, -7.0);
            f.forward(x.data(), got.data(), form);
            EXPECT_TRUE(sameBits(got, scalar)) << "n = " << n << ", level " << foundation::simd::name(form);
        }
        std::vector<double> dispatched(values + 1, -7.0);
        f.forward(x.data(), dispatched.data());
        EXPECT_TRUE(sameBits(dispatched, scalar)) << n;
    }
    EXPECT_GT(formsRun, 0);
}

// An input the plan's alignment does not fit, and an output over the input,
// give the bits of the plain call.
TEST(RealFFTForward, WhereTheInputLiesDoesNotChangeTheBits) {
    for (int n : {1024, 30, 15, 8192}) {
        const std::vector<double> x = noise(n, 3);
        RealFFT<double> f(n);
        const size_t values = 2 * static_cast<size_t>(f.bins());
        std::vector<double> want(values);
        f.forward(x.data(), want.data());

        std::vector<double> shifted(static_cast<size_t>(n) + 1);
        std::copy(x.begin(), x.end(), shifted.begin() + 1);
        std::vector<double> fromShifted(values);
        f.forward(shifted.data() + 1, fromShifted.data());
        EXPECT_TRUE(sameBits(fromShifted, want)) << "shifted input, n = " << n;

        std::vector<double> inPlace(values);
        std::copy(x.begin(), x.end(), inPlace.begin());
        f.forward(inPlace.data(), inPlace.data());
        EXPECT_TRUE(sameBits(inPlace, want)) << "in place, n = " << n;

        const double *own = f.forward(x.data());
        EXPECT_TRUE(sameBits(std::vector<double>(own, own + values), want)) << "own buffer, n = " << n;
    }
}

}  // namespace
