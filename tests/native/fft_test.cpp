/*
 * Exercises the FFT front end and its C interface: which implementation each size gets and what
 * construction prints, how null handles and null arrays are reported, and whether transforms give
 * known or cross-checked values. Powers of two from 4 up stay quiet, while other sizes fall back
 * to the plain DFT with a warning. Because of that warning, most tests capture stderr around
 * construction. Accuracy is checked by round trips, by comparing the two implementations directly,
 * and by long-double direct sums. The default implementation is global state, so the test that
 * changes it sets it back to empty at the end.
 */
#include "native/FFT.h"
#include "native/FFTImplementations.h"
#include "native/ks_native.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Vec = std::vector<double>;

// Uniform values in [-1, 1) from a fixed seed, so the same n and seed always give the same signal.
// The error bounds below rely on |x| <= 1.
Vec randomSignal(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Vec x(static_cast<size_t>(n));
    for (auto &v : x) v = d(gen);
    return x;
}

// Largest absolute value, or 0 for an empty vector. Used to scale error bounds.
double maxAbs(const Vec &x) {
    double m = 0;
    for (double v : x) m = std::max(m, std::fabs(v));
    return m;
}

// Owns a C handle so it is deleted on every exit from a test, including after a failed assertion.
struct Handle {
    explicit Handle(int n) : h(ks_fft_new(n)) {}
    ~Handle() { ks_fft_delete(h); }
    FFTHandle h;
};

// Exact warning printed when a size falls back; for 6 it reads "...supports size 6, falling back
// to slow DFT".
std::string fallbackWarning(int n) {
    return "WARNING: ksfft: No compiled-in implementation supports size " + std::to_string(n) +
           ", falling back to slow DFT\n";
}

// Every non-negative size gives a non-null handle. Only fallback sizes print, and these include 2,
// 1 and 0 as well as non-powers of two.
TEST(FFTChoice, PowersOfTwoFromFourAreQuietOthersFallBack) {
    struct Case {
        int n;
        bool fallsBack;
    } cases[] = {{1024, false}, {4, false}, {1000, true}, {3, true}, {2, true}, {1, true}, {0, true}, {6, true}};
    for (const auto &c : cases) {
        CaptureStderr();
        Handle f(c.n);
        EXPECT_NE(f.h, nullptr);
        EXPECT_EQ(GetCapturedStderr(), c.fallsBack ? fallbackWarning(c.n) : "") << c.n;
    }
}

// A negative size fails inside the C constructor, which prints the caught-exception line with code
// 0 and returns null.
TEST(FFTChoice, NegativeSizeGivesNull) {
    CaptureStderr();
    EXPECT_EQ(ks_fft_new(-8), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "caught exception 0\n");
}

// Both implementation names are compiled in here. An unknown name is refused with a warning and
// leaves the default empty.
TEST(FFTChoice, DefaultImplementationIsHonouredWhenTheSizeAllows) {
    const auto names = kestrum::FFT::getImplementations();
    EXPECT_EQ(names, (std::set<std::string>{"dft", "vdsp"}));

    CaptureStderr();
    kestrum::FFT::setDefaultImplementation("bogus");
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: ksfft: setDefaultImplementation: requested implementation \"bogus\" is not compiled in\n");
    EXPECT_EQ(kestrum::FFT::getDefaultImplementation(), "");

    // Preferred name, size, and everything construction prints. With the second constructor
    // argument set to 1, construction also names the implementation it chose.
    struct Case {
        const char *preferred;
        int n;
        const char *messages;
    } cases[] = {
        {"dft", 1024, "FFT::FFT(1024): using implementation: dft\n"},
        {"vdsp", 2, "FFT::FFT(2): using implementation: vdsp\n"},
        {"vdsp", 6,
         "WARNING: ksfft: No compiled-in implementation supports size 6, falling back to slow DFT\n"
         "FFT::FFT(6): using implementation: dft\n"},
        {"vdsp", 0,
         "WARNING: ksfft: No compiled-in implementation supports size 0, falling back to slow DFT\n"
         "FFT::FFT(0): using implementation: dft\n"},
    };
    // A preferred vdsp is used for size 2, which the default choice sends to the fallback. At 6
    // and 0 the preference cannot hold, so the DFT is used and the warning is printed.
    for (const auto &c : cases) {
        kestrum::FFT::setDefaultImplementation(c.preferred);
        CaptureStderr();
        kestrum::FFT f(c.n, 1);
        EXPECT_EQ(GetCapturedStderr(), c.messages) << c.preferred << " " << c.n;
        // Whatever was chosen transforms correctly.
        Vec x(static_cast<size_t>(c.n), 1.0), mag(static_cast<size_t>(c.n / 2 + 1));
        f.forwardMagnitude(x.data(), mag.data());
        // For an all-ones input the zero bin is the sum, n, e.g. 1024. For n = 0 the single bin is
        // 0.
        EXPECT_NEAR(mag[0], c.n, 1e-9);
    }
    // Restores the empty default, since the setting is global and would affect later tests.
    kestrum::FFT::setDefaultImplementation("");
    EXPECT_EQ(kestrum::FFT::getDefaultImplementation(), "");
}

// The size and precision queries answer for the implementation chosen.
TEST(FFTChoice, QueriesAnswerForTheChosenImplementation) {
    // The expected getSupportedPrecisions value differs between the fast sizes (1024, 4) and the
    // fallback sizes (6, 2, 0).
    struct Case {
        int n;
        int precisions;
    } cases[] = {{1024, 3}, {4, 3}, {6, 2}, {2, 2}, {0, 2}};
    for (const auto &c : cases) {
        CaptureStderr();
        kestrum::FFT f(c.n);
        // Discards any fallback warning.
        GetCapturedStderr();
        EXPECT_EQ(f.getSize(), c.n);
        EXPECT_EQ(f.getSupportedPrecisions(), c.precisions) << c.n;
        // Preparing ahead changes nothing the transforms give.
        f.initDouble();
        f.initFloat();
        std::vector<float> x(static_cast<size_t>(c.n), 2.0f), mag(static_cast<size_t>(c.n / 2 + 1));
        f.forwardMagnitude(x.data(), mag.data());
        // A constant 2.0 input puts 2n in the zero bin, checked with a float tolerance.
        EXPECT_NEAR(mag[0], 2.0 * c.n, 1e-4) << c.n;
    }
}

// A null handle is reported once per call and nothing is written. Deleting a null handle is
// accepted.
TEST(FFTInterface, NullHandleIsReportedAndOutputUntouched) {
    Vec in(8, 1.0), out(10, -5.0);
    CaptureStderr();
    ks_fft_forward_interleaved(nullptr, in.data(), 0, out.data());
    ks_fft_inverse_cepstral(nullptr, in.data(), 0, out.data());
    EXPECT_EQ(GetCapturedStderr(), "invalid fft object\ninvalid fft object\n");
    EXPECT_EQ(out, Vec(10, -5.0));
    ks_fft_delete(nullptr);
}

// A null array is reported by name and the call returns without writing its other output. The
// second line shows that it reports instead of throwing.
TEST(FFTInterface, NullArrayIsReportedAndNothingWritten) {
    kestrum::FFT f(8);
    Vec in(8, 1.0), imag(5, -5.0);
    CaptureStderr();
    f.forward(in.data(), static_cast<double *>(nullptr), imag.data());
    EXPECT_EQ(GetCapturedStderr(),
              "FFT: ERROR: Null argument realOut\n"
              "FFT: Would be throwing NullArgument here, if exceptions were not disabled\n");
    EXPECT_EQ(imag, Vec(5, -5.0));

    Handle h(8);
    Vec out(8, -5.0);
    CaptureStderr();
    // Through the C interface the null imaginary input is named imagIn, and the output stays at
    // -5.
    ks_fft_inverse(h.h, in.data(), 0, nullptr, 2, out.data());
    EXPECT_EQ(GetCapturedStderr(),
              "FFT: ERROR: Null argument imagIn\n"
              "FFT: Would be throwing NullArgument here, if exceptions were not disabled\n");
    EXPECT_EQ(out, Vec(8, -5.0));
}

// Forward then inverse gives n times the input, for fast and fallback sizes.
class RoundTrip : public ::testing::TestWithParam<int> {};

// The inverse is unnormalised and gives n times the input. The bound grows with n, e.g. 1e-9 *
// 1000 * max|x| for n = 1000.
TEST_P(RoundTrip, DoublePrecision) {
    const int n = GetParam();
    CaptureStderr();
    Handle f(n);
    GetCapturedStderr();
    const Vec x = randomSignal(n, 7);
    Vec spectrum(2 * static_cast<size_t>(n / 2 + 1)), y(static_cast<size_t>(n));
    ks_fft_forward_interleaved(f.h, x.data(), 0, spectrum.data());
    ks_fft_inverse_interleaved(f.h, spectrum.data(), 0, y.data());
    double worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(y[i] - n * x[i]));
    EXPECT_LE(worst, 1e-9 * n * maxAbs(x));
}

TEST_P(RoundTrip, SinglePrecision) {
    const int n = GetParam();
    CaptureStderr();
    kestrum::FFT f(n);
    GetCapturedStderr();
    const Vec xd = randomSignal(n, 11);
    // Spectra have n/2 + 1 bins, e.g. 501 for n = 1000.
    std::vector<float> x(xd.begin(), xd.end()), re(n / 2 + 1), im(n / 2 + 1), y(n);
    f.forward(x.data(), re.data(), im.data());
    f.inverse(re.data(), im.data(), y.data());
    double worst = 0, scale = 0;
    for (int i = 0; i < n; ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(y[i]) - n * static_cast<double>(x[i])));
        scale = std::max(scale, std::fabs(n * static_cast<double>(x[i])));
    }
    // Error is taken relative to the largest scaled sample, with a tolerance of 1e-4 for floats.
    EXPECT_LE(worst, 1e-4 * scale);
}

// 3 and 1000 take the fallback and the others the accelerated path, so both are round-tripped.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Values(3, 4, 8, 1000, 1024, 4096, 16384));

// Every operation of the FFTW-backed implementation agrees with the plain DFT.
class AcceleratedAgreesWithDft : public ::testing::TestWithParam<int> {};

// Largest elementwise difference, checked against a single bound. The sizes must match first.
template <typename T>
void expectClose(const std::vector<T> &a, const std::vector<T> &b, double bound, const char *what) {
    ASSERT_EQ(a.size(), b.size());
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    EXPECT_LE(worst, bound) << what;
}

// Constructs both implementations directly, whatever the size choice would pick. Since |x| <= 1, a
// forward bin is at most n in size, so forward results use relative*n. Inverses sum n bins and use
// bound*n.
template <typename T>
void compareImplementations(int n, double relative) {
    kestrum::FFTs::D_VDSP fast(n);
    kestrum::FFTs::D_DFT plain(n);
    const size_t h = static_cast<size_t>(n / 2 + 1);
    const Vec xd = randomSignal(n, 3);
    const std::vector<T> x(xd.begin(), xd.end());
    const double bound = relative * n;  // |x| <= 1

    std::vector<T> re1(h), im1(h), re2(h), im2(h);
    fast.forward(x.data(), re1.data(), im1.data());
    plain.forward(x.data(), re2.data(), im2.data());
    expectClose(re1, re2, bound, "forward real");
    expectClose(im1, im2, bound, "forward imaginary");

    std::vector<T> c1(2 * h), c2(2 * h);
    fast.forwardInterleaved(x.data(), c1.data());
    plain.forwardInterleaved(x.data(), c2.data());
    expectClose(c1, c2, bound, "forward interleaved");

    std::vector<T> m1(h), p1(h), m2(h), p2(h);
    fast.forwardPolar(x.data(), m1.data(), p1.data());
    plain.forwardPolar(x.data(), m2.data(), p2.data());
    expectClose(m1, m2, bound, "polar magnitude");
    fast.forwardMagnitude(x.data(), m1.data());
    plain.forwardMagnitude(x.data(), m2.data());
    expectClose(m1, m2, bound, "magnitude");

    std::vector<T> y1(n), y2(n);
    // Both inverses take the plain implementation's spectrum, so they start from identical input.
    fast.inverse(re2.data(), im2.data(), y1.data());
    plain.inverse(re2.data(), im2.data(), y2.data());
    expectClose(y1, y2, bound * n, "inverse");
    fast.inverseInterleaved(c2.data(), y1.data());
    plain.inverseInterleaved(c2.data(), y2.data());
    expectClose(y1, y2, bound * n, "inverse interleaved");
    fast.inversePolar(m2.data(), p2.data(), y1.data());
    plain.inversePolar(m2.data(), p2.data(), y2.data());
    expectClose(y1, y2, bound * n, "inverse polar");
    fast.inverseCepstral(m2.data(), y1.data());
    plain.inverseCepstral(m2.data(), y2.data());
    expectClose(y1, y2, bound * n, "inverse cepstral");
}

TEST_P(AcceleratedAgreesWithDft, DoublePrecision) { compareImplementations<double>(GetParam(), 1e-9); }

INSTANTIATE_TEST_SUITE_P(Sizes, AcceleratedAgreesWithDft, ::testing::Values(4, 8, 64, 1024, 4096));

// Single precision up to 1024: the plain DFT's tables would double the memory beyond.
class AcceleratedAgreesWithDftInFloats : public ::testing::TestWithParam<int> {};

// Floats use 1e-4 per unit of n, against 1e-9 for doubles.
TEST_P(AcceleratedAgreesWithDftInFloats, SinglePrecision) { compareImplementations<float>(GetParam(), 1e-4); }

INSTANTIATE_TEST_SUITE_P(Sizes, AcceleratedAgreesWithDftInFloats, ::testing::Values(4, 8, 64, 1024));

// Beyond the plain DFT's reach: a few bins against a long-double direct sum.
TEST(AcceleratedFFT, LargeSizeMatchesDirectSums) {
    // 16384 runs only through the accelerated path. The checked bins include 0 and the Nyquist bin
    // 8192.
    const int n = 16384;
    Handle f(n);
    const Vec x = randomSignal(n, 5);
    Vec re(n / 2 + 1), im(n / 2 + 1);
    ks_fft_forward(f.h, x.data(), 0, re.data(), im.data());
    for (int k : {0, 1, 17, 4096, 8191, 8192}) {
        long double sr = 0, si = 0;
        for (int j = 0; j < n; ++j) {
            // j * k is reduced mod n before scaling, which keeps the angle in [0, 2π). For
            // example, j = 3, k = 8192 gives 24576 % 16384 = 8192, an angle of π.
            const long double a = 2.0L * 3.14159265358979323846264338L * ((static_cast<long>(j) * k) % n) / n;
            sr += x[j] * std::cos(a);
            si -= x[j] * std::sin(a);
        }
        EXPECT_NEAR(re[k], static_cast<double>(sr), 1e-9 * n) << k;
        EXPECT_NEAR(im[k], static_cast<double>(si), 1e-9 * n) << k;
    }
}

// An impulse at 0 makes every bin 1. Interleaved, that is 1, 0 for each of the three bins of n =
// 4, compared exactly.
TEST(FFTTransforms, ImpulsesGiveKnownSpectra) {
    Handle four(4);
    const Vec impulse0 = {1, 0, 0, 0};
    Vec c(6);
    ks_fft_forward_interleaved(four.h, impulse0.data(), 0, c.data());
    EXPECT_EQ(c, (Vec{1, 0, 1, 0, 1, 0}));

    Handle eight(8);
    const Vec impulse1 = {0, 1, 0, 0, 0, 0, 0, 0};
    Vec re(5), im(5), mag(5);
    // An impulse at 1 gives bin k = e^(-2πik/8): real part cos, imaginary part -sin, magnitude 1.
    ks_fft_forward(eight.h, impulse1.data(), 0, re.data(), im.data());
    ks_fft_forward_magnitude(eight.h, impulse1.data(), 0, mag.data());
    for (int k = 0; k <= 4; ++k) {
        EXPECT_NEAR(re[k], std::cos(2 * M_PI * k / 8), 1e-15) << k;
        EXPECT_NEAR(im[k], -std::sin(2 * M_PI * k / 8), 1e-15) << k;
        EXPECT_NEAR(mag[k], 1.0, 1e-15) << k;
    }
    // The imaginary parts of the end bins are exactly zero, so phases there are 0 or pi.
    EXPECT_EQ(std::signbit(im[0]), false);
    EXPECT_EQ(std::signbit(im[4]), false);
}

// A constant input puts all its energy in bin 0: magnitude 16 and phase exactly 0, with every
// other bin near 0.
TEST(FFTTransforms, PolarAndCepstralOfConstants) {
    Handle f(16);
    const Vec ones(16, 1.0);
    Vec mag(9), phase(9);
    ks_fft_forward_polar(f.h, ones.data(), 0, mag.data(), phase.data());
    EXPECT_NEAR(mag[0], 16.0, 1e-12);
    EXPECT_EQ(phase[0], 0.0);
    for (int k = 1; k <= 8; ++k) EXPECT_NEAR(mag[k], 0.0, 1e-12) << k;

    Vec y(16);
    const Vec unit(9, 1.0);
    ks_fft_inverse_cepstral(f.h, unit.data(), 0, y.data());
    // With every magnitude 1 the expected y[0] is 16 * log(1 + 1e-6). Each magnitude is thus taken
    // as log(m + 1e-6), and the unnormalised inverse of a constant spectrum lands in sample 0
    // alone.
    EXPECT_NEAR(y[0], 16 * std::log(1 + 1e-6), 1e-15);
    for (int j = 1; j < 16; ++j) EXPECT_NEAR(y[j], 0.0, 1e-15) << j;

    // The polar inverse rebuilds the signal.
    ks_fft_inverse_polar(f.h, mag.data(), 0, phase.data(), 0, y.data());
    // Magnitude 16 at bin 0 alone inverts, unnormalised, to 16 in every sample: the ones scaled by
    // n.
    for (int j = 0; j < 16; ++j) EXPECT_NEAR(y[j], 16.0, 1e-12) << j;
}

// The imaginary parts given for bin 0 and bin n/2 take no part in the inverse.
TEST(FFTTransforms, EndBinImaginaryPartsAreIgnored) {
    for (int n : {8, 6}) {  // the FFTW-backed and the plain implementation
        CaptureStderr();
        Handle f(n);
        GetCapturedStderr();
        const Vec x = randomSignal(n, 9);
        const size_t h = n / 2 + 1;
        Vec re(h), im(h), y(n);
        ks_fft_forward(f.h, x.data(), 0, re.data(), im.data());
        // Nonzero values go into the end bins' imaginary parts, and the round trip must still give
        // n*x.
        im[0] = 5.0;
        im[h - 1] = -3.0;
        ks_fft_inverse(f.h, re.data(), 0, im.data(), 0, y.data());
        for (int j = 0; j < n; ++j) EXPECT_NEAR(y[j], n * x[j], 1e-12) << n << " " << j;
    }
}

// Sizes 1, 0 and 3 all fall back, so their warnings are captured and dropped.
TEST(FFTTransforms, SmallPlainSizes) {
    CaptureStderr();
    kestrum::FFT one(1), zero(0), three(3);
    GetCapturedStderr();

    // For n = 1 the single bin is the sample itself with zero imaginary part. The inverse reads
    // only the bin's real part, 4, and ignores the 7.
    const double x1 = -2.5;
    double re = 9, im = 9;
    one.forward(&x1, &re, &im);
    EXPECT_EQ(re, -2.5);
    EXPECT_EQ(im, 0.0);
    const double bin[] = {4.0, 7.0};
    double y1 = 0;
    one.inverseInterleaved(bin, &y1);
    EXPECT_EQ(y1, 4.0);

    // For n = 0 the forward transform still writes one zero bin (two zeros), and the inverse
    // writes nothing.
    double z[2] = {9, 9};
    zero.forwardInterleaved(&x1, z);
    EXPECT_EQ(z[0], 0.0);
    EXPECT_EQ(z[1], 0.0);
    double untouched = 9;
    zero.inverseInterleaved(bin, &untouched);
    EXPECT_EQ(untouched, 9.0);

    // n = 3: bin 2 is rebuilt as the conjugate of bin 1.
    const double x3[] = {1, 2, 4};
    // Worked values: bin 0 = 1 + 2 + 4 = 7. Bin 1 has real part 1 - 0.5*2 - 0.5*4 = -2 and
    // imaginary part -(√3/2)(2 - 4) = √3. The inverse gives 3x.
    double c3[4], y3[3];
    three.forwardInterleaved(x3, c3);
    EXPECT_NEAR(c3[0], 7, 1e-12);
    EXPECT_NEAR(c3[2], 1 - 0.5 * 2 - 0.5 * 4, 1e-12);
    EXPECT_NEAR(c3[3], -std::sqrt(3.0) / 2 * (2 - 4), 1e-12);
    three.inverseInterleaved(c3, y3);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(y3[j], 3 * x3[j], 1e-12);
}

struct CompleteCase {
    int n;
    // Lets gtest print the parameter as its size.
    friend void PrintTo(const CompleteCase &c, std::ostream *os) { *os << c.n; }
};

class CompleteSpectrum : public ::testing::TestWithParam<CompleteCase> {};

// The upper bins are the conjugates of the lower ones, in both layouts.
TEST_P(CompleteSpectrum, FillsUpperBinsByConjugateSymmetry) {
    // Outputs are prefilled with -5 so unwritten bins show up. All n bins are checked against a
    // long-double direct sum, and the interleaved layout must equal the split one exactly.
    const int n = GetParam().n;
    CaptureStderr();
    Handle f(n);
    GetCapturedStderr();
    const Vec x = randomSignal(n, 2);
    Vec re(n, -5.0), im(n, -5.0), c(2 * n, -5.0);
    ks_fft_forward_complete(f.h, x.data(), 0, re.data(), im.data());
    ks_fft_forward_interleaved_complete(f.h, x.data(), 0, c.data());
    for (int k = 0; k < n; ++k) {
        long double sr = 0, si = 0;
        for (int j = 0; j < n; ++j) {
            sr += x[j] * std::cos(2.0L * M_PI * j * k / n);
            si -= x[j] * std::sin(2.0L * M_PI * j * k / n);
        }
        EXPECT_NEAR(re[k], static_cast<double>(sr), 1e-12) << k;
        EXPECT_NEAR(im[k], static_cast<double>(si), 1e-12) << k;
        EXPECT_EQ(c[2 * k], re[k]) << k;
        EXPECT_EQ(c[2 * k + 1], im[k]) << k;
    }
}

// 5 and 1 are odd sizes with no Nyquist bin. 2, 5 and 1 all use the fallback.
INSTANTIATE_TEST_SUITE_P(Sizes, CompleteSpectrum,
                         ::testing::Values(CompleteCase{8}, CompleteCase{2}, CompleteCase{5}, CompleteCase{1}));

// Offsets move the input; results do not depend on the input's alignment.
TEST(FFTInterface, OffsetReadsFromThatElement) {
    // The input is copied after three padding values of 100 and read with offset 3, and the result
    // must match bit for bit.
    Handle f(64);
    const Vec x = randomSignal(64, 4);
    Vec shifted(3, 100.0);
    shifted.insert(shifted.end(), x.begin(), x.end());
    Vec a(66), b(66);
    ks_fft_forward_interleaved(f.h, x.data(), 0, a.data());
    ks_fft_forward_interleaved(f.h, shifted.data(), 3, b.data());
    EXPECT_EQ(a, b);
    // An output that is not aligned as the plan's arrays gives the same.
    Vec c(67);
    // The output pointer is one element past the vector's start, so its alignment differs from the
    // vector's own.
    ks_fft_forward_interleaved(f.h, x.data(), 0, c.data() + 1);
    EXPECT_EQ(a, Vec(c.begin() + 1, c.end()));
    Vec y(64), z(65);
    ks_fft_inverse_interleaved(f.h, a.data(), 0, y.data());
    ks_fft_inverse_interleaved(f.h, a.data(), 0, z.data() + 1);
    EXPECT_EQ(y, Vec(z.begin() + 1, z.end()));
}

}  // namespace
