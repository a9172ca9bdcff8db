/*
 * Checks the C-callable support functions: number-to-text formatting into a caller's buffer,
 * offset copies between double and float arrays, dot and Manhattan kernels, the frequency-domain
 * Hann and Hann-derivative windows, and the platform hooks. The window kernels are checked three
 * ways: against small hand-worked spectra, bit for bit against a per-element fma recomputation,
 * and against a DFT of the frame windowed in the time domain. Every kernel takes an explicit
 * count, and the tests fix its behaviour for zero and negative counts.
 */
#include "native/ks_native.h"

#include <gtest/gtest.h>

#include <ostream>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Pairs an input with its exact expected text. The test also requires the returned length to equal
// that text's length.
struct DoubleCase {
    double x;
    const char *text;
};

class StringFromDouble : public ::testing::TestWithParam<DoubleCase> {};

// 1234567 needs more than six significant digits, so it is rounded to 1.23457 in exponent form,
// while 100000 still fits in six digits and stays plain.
TEST_P(StringFromDouble, WritesSixSignificantDigits) {
    char buf[32];
    int len = string_from_double(buf, sizeof buf, GetParam().x);
    EXPECT_STREQ(buf, GetParam().text);
    EXPECT_EQ(len, static_cast<int>(std::string(GetParam().text).size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, StringFromDouble,
                         ::testing::Values(DoubleCase{0.1, "0.1"}, DoubleCase{1234567.0, "1.23457e+06"},
                                           DoubleCase{100000.0, "100000"}, DoubleCase{1e-5, "1e-05"},
                                           DoubleCase{-2.5, "-2.5"},
                                           DoubleCase{std::numeric_limits<double>::infinity(), "inf"}));

// The C surface writes what foundation's number text writes, NaN included.
TEST(StringFromDouble, NanIsWrittenWithoutSign) {
    char buf[32];
    // Making zero volatile keeps 0/0 from being folded away. Neither that NaN nor a negated NaN
    // may print a sign.
    volatile double zero = 0.0;
    EXPECT_EQ(string_from_double(buf, sizeof buf, zero / zero), 3);
    EXPECT_STREQ(buf, "nan");
    EXPECT_EQ(string_from_float(buf, sizeof buf, -std::nanf("")), 3);
    EXPECT_STREQ(buf, "nan");
}

TEST(StringFromDouble, ShortBufferTruncatesButReturnsFullLength) {
    char buf[4];
    // Four bytes hold three characters plus the terminator. The return value is still 11, the
    // length of "1.23457e+06", so a caller can detect the truncation.
    EXPECT_EQ(string_from_double(buf, sizeof buf, 1234567.0), 11);
    EXPECT_STREQ(buf, "1.2");
}

TEST(StringFromFloat, WidensBeforeFormatting) {
    char buf[32];
    // 0.1f is widened to double and then printed with six digits, so it still reads "0.1". The
    // int64 minimum is written as -…807 - 1 because its magnitude does not fit in int64_t as a
    // literal.
    string_from_float(buf, sizeof buf, 0.1f);
    EXPECT_STREQ(buf, "0.1");
    string_from_int64(buf, sizeof buf, -9223372036854775807LL - 1);
    EXPECT_STREQ(buf, "-9223372036854775808");
}

}  // namespace

namespace {

TEST(CopyVec, NarrowsAndWidensAtOffsets) {
    const double src[] = {9.0, 9.0, 0.1, -2.5, 1e300};
    float dst[5] = {7, 7, 7, 7, 7};
    // The arguments are destination, destination offset, source, source offset and count, so
    // src[2..4] lands in dst[1..3]. 1e300 is beyond float range and becomes infinity.
    copyvec_64_32(dst, 1, src, 2, 3);
    EXPECT_EQ(dst[0], 7.0f);
    EXPECT_EQ(dst[1], 0.1f);  // nearest float
    EXPECT_EQ(dst[2], -2.5f);
    EXPECT_EQ(dst[3], std::numeric_limits<float>::infinity());
    EXPECT_EQ(dst[4], 7.0f);

    double back[3] = {5, 5, 5};
    // This widens dst[1..2] into back[0..1]. back[2] keeps its 5, showing the count bounds the
    // write.
    copyvec_32_64(back, 0, dst, 1, 2);
    EXPECT_EQ(back[0], static_cast<double>(0.1f));
    EXPECT_EQ(back[1], -2.5);
    EXPECT_EQ(back[2], 5.0);
}

TEST(CopyVec, CountBelowOneWritesNothing) {
    const double src[] = {1.0};
    float dst[] = {3.0f};
    copyvec_64_32(dst, 0, src, 0, 0);
    // Both a count of zero and a negative count leave the destination alone.
    copyvec_64_32(dst, 0, src, 0, -4);
    EXPECT_EQ(dst[0], 3.0f);
}

TEST(SupportKernels, DotAndManhattan) {
    const double a[] = {0, 1, 2, 3};
    const double b[] = {4, 5, 6};
    // The arguments are count, a, a's offset, b and b's offset, so two terms are taken from index
    // 1 of each: 1*5 + 2*6 = 17.
    EXPECT_EQ(vec_partial_dot(2, a, 1, b, 1), 1 * 5 + 2 * 6);
    EXPECT_EQ(vec_partial_dot(0, a, 0, b, 0), 0.0);
    // One rounding per step: the product 1 - 2^-60 is added to -1 exactly,
    // where a rounded product (1.0) would give 0.
    const double x[] = {1.0, 1.0 + 0x1p-30};
    const double y[] = {-1.0, 1.0 - 0x1p-30};
    EXPECT_EQ(vec_partial_dot(2, x, 0, y, 0), -0x1p-60);

    const double p[] = {1, 2, 3};
    const double q[] = {3, 2, 1};
    EXPECT_EQ(distance_manhattan(p, q, 3), 4.0);
    // |1-3| + |2-2| + |3-1| = 4. A negative count yields 0.
    EXPECT_EQ(distance_manhattan(p, q, -1), 0.0);
}

struct WindowCase {
    // This lets gtest label each parameter by its name instead of dumping the struct's bytes.
    friend void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    void (*window)(const double *, double *, int64_t);
    std::vector<double> in;
    std::vector<double> out;
};

class FrequencyDomainWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FrequencyDomainWindow, GivesTheExpectedSpectrum) {
    const auto &c = GetParam();
    // The output is prefilled with 99, so any element the kernel fails to write breaks the
    // comparison.
    std::vector<double> out(c.in.size(), 99.0);
    c.window(c.in.data(), out.data(), static_cast<int64_t>(c.in.size()));
    EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrequencyDomainWindow,
    ::testing::Values(
        WindowCase{"hann_bin0", window_post_hann, {1, 0, 0, 0, 0, 0}, {0.5, 0, -0.25, 0, 0, 0}},
        // Both end bins take bin 1's contribution twice: directly and
        // through their conjugate mirror.
        WindowCase{"hann_bin1", window_post_hann, {0, 0, 1, 0, 0, 0}, {-0.5, 0, 0.5, 0, -0.5, 0}},
        WindowCase{"hann_imag_bin1", window_post_hann, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0.5, 0, 0}},
        WindowCase{"deriv_bin0", window_post_hann_deriv, {1, 0, 0, 0, 0, 0}, {0, 0, 0, -0.25, 0, 0}},
        WindowCase{"deriv_imag_bin1", window_post_hann_deriv, {0, 0, 0, 1, 0, 0}, {-0.5, 0, 0, 0, 0.5, 0}},
        WindowCase{"hann_short", window_post_hann, {2, 4}, {1, 2}},
        WindowCase{"deriv_short", window_post_hann_deriv, {2, 4}, {0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// Whichever build of the kernels the processor runs, each value is rounded
// once, as the C library's fma rounds it. Scaling by 0.25 is exact for
// normal numbers, so subnormal inputs are where a second rounding would show.
TEST(FrequencyDomainWindow, RoundsEachValueOnceAsTheLibraryFma) {
    const int64_t n = 2050;
    std::vector<double> in(n);
    // A fixed-seed xorshift makes the inputs reproducible. Odd elements are multiples of the
    // smallest subnormal and even ones multiples of 1e-3, each between -1000 and 1000 units.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (int64_t i = 0; i < n; ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        const double unit = i % 2 ? std::numeric_limits<double>::denorm_min() : 1e-3;
        in[size_t(i)] = double(int64_t(s % 2001) - 1000) * unit;
    }
    volatile double zero = 0.0;  // keeps the reference calls at run time
    auto fma = [&](double a, double b, double c) { return std::fma(a, b, c + zero); };
    std::vector<double> h(n), d(n);
    window_post_hann(in.data(), h.data(), n);
    window_post_hann_deriv(in.data(), d.data(), n);
    // Starting at 4 and stopping 4 short of the end keeps i-3 and i+3 in range and leaves out the
    // mirrored end bins.
    for (int64_t i = 4; i + 4 < n; ++i) {
        // Interior Hann output is 0.5·in[i] - 0.25·in[i-2] - 0.25·in[i+2], built by two nested
        // fmas so that each step rounds once.
        const double wantH = fma(-0.25, in[i + 2], fma(-0.25, in[i - 2], 0.5 * in[i]));
        // The derivative crosses parts. A real element (even i) uses the imaginary parts of the
        // neighbouring bins, in[i-1] and in[i+3]. An imaginary element uses their real parts,
        // in[i-3] and in[i+1].
        const double wantD = i % 2 == 0 ? fma(-0.25, in[i + 3], fma(0.25, in[i - 1], 0.0))
                                        : fma(0.25, in[i + 1], fma(-0.25, in[i - 3], 0.0));
        // Comparing bit patterns makes signed zeros and the last rounding bit count. Streaming i
        // names the failing element.
        ASSERT_EQ(std::bit_cast<uint64_t>(h[i]), std::bit_cast<uint64_t>(wantH)) << i;
        ASSERT_EQ(std::bit_cast<uint64_t>(d[i]), std::bit_cast<uint64_t>(wantD)) << i;
    }
}

// One bin of the derivative, computed alone, has the bits of the whole
// kernel's output at that bin, the mirrored end bins included.
TEST(FrequencyDomainWindow, DerivativeOfOneBinEqualsTheWholeKernels) {
    uint64_t s = 0xD1B54A32D192ED03ull;
    // The small sizes are ones where the mirrored end bins make up most or all of the output. 2050
    // adds a long interior.
    for (int64_t n : {2, 4, 6, 8, 2050}) {
        std::vector<double> in(static_cast<size_t>(n)), d(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            const double unit = i % 3 ? 1e-3 : std::numeric_limits<double>::denorm_min();
            in[size_t(i)] = double(int64_t(s % 2001) - 1000) * unit;
        }
        window_post_hann_deriv(in.data(), d.data(), n);
        // There are n/2 bins, and bin k occupies d[2k] and d[2k+1].
        for (int64_t k = 0; k < n / 2; ++k) {
            double bin[2] = {99.0, 99.0};
            // The arguments are input, element count, bin index and a two-double output, prefilled
            // with 99 so an unwritten half fails.
            window_post_hann_deriv_bin(in.data(), n, k, bin);
            ASSERT_EQ(std::bit_cast<uint64_t>(bin[0]), std::bit_cast<uint64_t>(d[size_t(2 * k)])) << n << " " << k;
            ASSERT_EQ(std::bit_cast<uint64_t>(bin[1]), std::bit_cast<uint64_t>(d[size_t(2 * k + 1)])) << n << " " << k;
        }
    }
}

// The frequency-domain forms equal the transforms of the frame multiplied by
// the Hann window and by 0.5 sin(2 pi j / N). The spectrum of the frame is
// computed here directly from its definition.
TEST(FrequencyDomainWindow, MatchesTimeDomainWindowing) {
    const int N = 16;
    // N real samples give N/2 + 1 complex bins, interleaved as N + 2 doubles.
    const int n = N + 2;
    std::vector<double> x(N);
    for (int j = 0; j < N; ++j) x[j] = std::sin(0.7 * j) + 0.3 * std::cos(2.1 * j + 0.4) + 0.1 * j;
    auto spectrum = [&](const std::vector<double> &s) {
        std::vector<double> out(n);
        for (int k = 0; k <= N / 2; ++k) {
            long double re = 0, im = 0;
            for (int j = 0; j < N; ++j) {
                // The sum is accumulated in long double so the reference DFT's own error stays far
                // below the 1e-12 tolerance. The sine is subtracted for a forward transform.
                long double a = 2.0L * 3.14159265358979323846264L * j * k / N;
                re += s[j] * std::cos(a);
                im -= s[j] * std::sin(a);
            }
            out[2 * k] = static_cast<double>(re);
            out[2 * k + 1] = static_cast<double>(im);
        }
        return out;
    };
    std::vector<double> hann(N), deriv(N);
    for (int j = 0; j < N; ++j) {
        hann[j] = x[j] * (0.5 - 0.5 * std::cos(2 * M_PI * j / N));
        // These are the time-domain windows whose spectra the kernels should reproduce: Hann, 0.5
        // - 0.5cos, and 0.5sin for the derivative.
        deriv[j] = x[j] * 0.5 * std::sin(2 * M_PI * j / N);
    }
    const auto X = spectrum(x);
    const auto H = spectrum(hann);
    const auto D = spectrum(deriv);
    std::vector<double> h(n), d(n);
    window_post_hann(X.data(), h.data(), n);
    window_post_hann_deriv(X.data(), d.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(h[i], H[i], 1e-12) << "hann element " << i;
        EXPECT_NEAR(d[i], D[i], 1e-12) << "derivative element " << i;
    }
}

TEST(PlatformHooks, ReportThePlatformWeRunOn) {
    // The expected values describe a platform that is neither Windows nor macOS and has no stdin
    // functions. rrloop_system_init only has to return.
    EXPECT_EQ(is_windows_ish(), 0);
    EXPECT_EQ(is_mac_ish(), 0);
    EXPECT_EQ(are_stdin_functions_implemented(), 0);
    rrloop_system_init();
}

TEST(PlatformHooksDeathTest, StandardInputFunctionsAbortWithTheirMessage) {
    // EXPECT_DEATH runs each call in a child process and matches its stderr against a regex. The
    // first pattern is anchored at both ends, so its message must match exactly.
    EXPECT_DEATH(can_read_from_stdin(), "^can_read_from_stdin: not implemented via FFI on this platform; should be using Basis library$");
    EXPECT_DEATH(is_stdin_at_eof(), "^is_stdin_at_eof: not implemented via FFI on this platform");
    EXPECT_DEATH(read_line_from_stdin(), "^read_line_from_stdin: not implemented via FFI on this platform");
}

}  // namespace
