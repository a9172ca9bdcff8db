/*
 * Tests the static helpers of DisplaySpectrum. bandSegments and bandSlices split a spectrum's bins
 * into tagged bands, listed from the top band down. transformFrames runs one FFT handle over
 * frames read at offsets into shared vectors and interleaves the results. reassignedPoints pairs
 * an interleaved spectrum with a correction vector to place each bin. Each test feeds fixed input
 * and checks worked numbers or the failure type thrown.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "render/DisplaySpectrum.h"

namespace render {
namespace {

using foundation::Vector::Segment;

// Collecting only the starts lets all band boundaries be compared as one vector.
std::vector<int64_t> startsOf(const std::vector<Segment> &s) {
    std::vector<int64_t> out;
    for (const Segment &x : s) out.push_back(x.start);
    return out;
}

// At 44100 Hz a 4096-point transform has bins about 10.77 Hz apart, so start 65 is near 700 Hz;
// the starts come back top band first, tagged 4 down to the bottom band.
TEST(DisplaySpectrum, BandsOfA4096PointSpectrumAt44100) {
    std::vector<Segment> open = DisplaySpectrum::bandSegments(2049, 4096, 44100.0, false);
    EXPECT_EQ(startsOf(open), (std::vector<int64_t>{445, 148, 65, 0}));
    EXPECT_EQ(open[0].tag, 4);
    EXPECT_FALSE(open[0].length);  // the open top band runs to the end
    // A band below the top one has length equal to the gap to the start above it: 445 - 148 = 297
    // bins.
    EXPECT_EQ(open[1].length, 445 - 148);
    EXPECT_EQ(open[3].length, 65);
    std::vector<Segment> closed = DisplaySpectrum::bandSegments(2049, 4096, 44100.0, true);
    EXPECT_EQ(closed[0].length, 0);
}

TEST(DisplaySpectrum, ShortSpectrumGivesFewerSegments) {
    // A spectrum cut below 700 Hz: only band 1, running to its end.
    std::vector<Segment> s = DisplaySpectrum::bandSegments(40, 4096, 44100.0, false);
    // 40 bins stop short of start 65, so only the lowest band (tag 1) exists, and it is open
    // because it reaches the end.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].tag, 1);
    EXPECT_FALSE(s[0].length);
    // bandSlices follows the same split over a shared bin vector, so the single slice covers all
    // 40 values.
    auto bins = foundation::share(std::vector<double>(40, 1.0));
    auto slices = DisplaySpectrum::bandSlices(bins, 4096, 44100.0, false);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].length, 40);
}

TEST(DisplaySpectrum, ShortFrameIsTransformedAsIfPaddedWithZeros) {
    const int64_t n = 64;
    spectral::FFTHandle fft = spectral::FFTHandle::create(n);
    std::vector<double> half(n / 2), padded(n, 0.0);
    // Adding 0.25 keeps the DC term clearly non-zero; half and the first n/2 of padded hold
    // identical samples.
    for (int64_t i = 0; i < n / 2; ++i) half[size_t(i)] = padded[size_t(i)] = std::sin(0.3 * double(i)) + 0.25;
    // The second frame reads n samples from offset 3 of a longer vector.
    std::vector<double> longer(n + 10, 0.0);
    for (int64_t i = 0; i < n; ++i) longer[size_t(i + 3)] = padded[size_t(i)];
    DisplaySpectrum::Spectra s = DisplaySpectrum::transformFrames(
        {{foundation::share(half), 0}, {foundation::share(padded), 0}, {foundation::share(longer), 3}}, n, fft);
    // For n = 64 there are 33 bins, each stored as a pair, so each frame takes n + 2 = 66 doubles
    // and the three frames lie back to back.
    EXPECT_EQ(s.bins, n / 2 + 1);
    ASSERT_EQ(s.interleaved.size(), size_t(3 * (n + 2)));
    double sum = 0.0;
    for (double x : half) sum += x;
    // The first value of a frame is the real part of the DC bin: the sample sum divided by n.
    EXPECT_NEAR(s.interleaved[0], sum / double(n), 1e-12);  // DC scaled by 1 / n
    for (size_t k = 0; k < size_t(n + 2); ++k) {
        // Exact equality shows the short frame, the padded frame and the offset read give the same
        // output.
        EXPECT_EQ(s.interleaved[k], s.interleaved[k + size_t(n + 2)]) << k;
        EXPECT_EQ(s.interleaved[k], s.interleaved[k + 2 * size_t(n + 2)]) << k;
    }
}

// An FFT handle made for 32 points refuses frames of 64.
TEST(DisplaySpectrum, TransformOfAnotherSizeFails) {
    spectral::FFTHandle fft = spectral::FFTHandle::create(32);
    EXPECT_THROW(DisplaySpectrum::transformFrames({{foundation::share(std::vector<double>(64, 1.0)), 0}}, 64, fft),
                 foundation::LengthFailure);
}

TEST(DisplaySpectrum, ReassignedPointsMoveByTheCorrectionUnlessSilent) {
    // Bins 0..3: bin 1 below 1e-10 keeps its index whatever the correction.
    auto spectrum = foundation::share(std::vector<double>{3.0, 4.0, 1e-11, 0.0, 0.0, 2.0, 1.0, 0.0});
    auto correction = foundation::share(std::vector<double>{0.0, 0.5, 0.0, 7.0, 0.0, -0.25, 9.0, 0.0});
    // The vectors hold (re, im) pairs. Bin 0 has magnitude sqrt(9 + 16) = 5, and its correction's
    // second value 0.5 moves it to (0 - 0.5) * 10 = -5. The 2.5 is passed through as every point's
    // second field.
    std::vector<DisplaySpectrum::Point> p = DisplaySpectrum::reassignedPoints(spectrum, correction, 10.0, 2.5);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], (DisplaySpectrum::Point{-5.0, 2.5, 5.0}));
    EXPECT_EQ(p[1], (DisplaySpectrum::Point{10.0, 2.5, 1e-11}));
    // Bin 2 has correction -0.25, giving (2 + 0.25) * 10 = 22.5 with magnitude 2.
    EXPECT_EQ(p[2], (DisplaySpectrum::Point{22.5, 2.5, 2.0}));
    // Bin 3's correction pair is (9, 0): only the second value moves a point, so it stays at 3 *
    // 10.
    EXPECT_EQ(p[3], (DisplaySpectrum::Point{30.0, 2.5, 1.0}));
}

TEST(DisplaySpectrum, ReassignedPointsRefuseBadVectors) {
    try {
        // A spectrum of 5 values cannot form pairs, and this is reported before the correction's
        // length is looked at.
        DisplaySpectrum::reassignedPoints(foundation::share(std::vector<double>(5, 1.0)),
                                          foundation::share(std::vector<double>(6, 0.0)), 1.0, 0.0);
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_STREQ(e.what(), "Argument vector must have even length");
    }
    // With an even spectrum of 6 values, a correction of only 4 values fails on indexing instead.
    EXPECT_THROW(DisplaySpectrum::reassignedPoints(foundation::share(std::vector<double>(6, 1.0)),
                                                   foundation::share(std::vector<double>(4, 0.0)), 1.0, 0.0),
                 foundation::SubscriptFailure);
}

}  // namespace
}  // namespace render
