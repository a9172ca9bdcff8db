/*
 * Tests the reassigning spectrogram. Each frame's H, D and T spectra move every bin's point to a
 * reassigned frequency and time; the points become components, and these are combined into columns
 * of the 80 strongest. The checks cover single frames (silence, a sine between bins, a click,
 * unusable quotients), the stream and its reuse of working arrays, the column source, and the
 * summary tower, whose coarser levels keep each component's own time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "spectral/Reassigning.h"
#include "summary/Towers.h"
#include "sources.h"

namespace spectral {
namespace {

using namespace ReassigningSpectrogram;
using spectral_test::monoSource;
using spectral_test::sine;

// With fftSize 2048, bin k sits at k * 24000 / 2048 Hz.
const double rate = 24000.0;

std::vector<ReassignedPoint> pointsOf(const std::vector<double> &frame, const Window &kind, RealTime frameTime) {
    Windows w = windowsFor(kind);
    FFTHandle fft = FFTHandle::create(fftSize);
    // The frame may be shorter than fftSize, as with the last frame of a stream.
    Spectra s = spectraOf(frame.data(), int64_t(frame.size()), w, fft);
    return framePoints(s.H, s.D, s.T, frameTime, rate);
}

Window gaussian() { return Window::gaussian(Window::unitEnergyGaussianAmplitude()); }

TEST(Reassigning, ZeroFrameStaysOnItsBins) {
    RealTime t = RealTime::fromFrames(rate, 1024);
    std::vector<ReassignedPoint> p = pointsOf(std::vector<double>(2048, 0.0), gaussian(), t);
    // 2048 / 2 + 1 = 1025 points, one per bin.
    ASSERT_EQ(p.size(), 1025u);
    for (int64_t k = 0; k < 1025; ++k) {
        // With nothing to reassign, each point stays at its bin's centre frequency and at the
        // frame time.
        EXPECT_EQ(p[size_t(k)].frequency, double(k) * rate / 2048);
        EXPECT_EQ(p[size_t(k)].time, t);
        EXPECT_EQ(p[size_t(k)].magnitude, 0.0);
    }
}

TEST(Reassigning, SineBetweenBinsGathersItsNeighbours) {
    for (const Window &kind : {gaussian(), Window::hann()}) {
        std::vector<ReassignedPoint> p = pointsOf(sine(2048, 1000.0, rate), kind, RealTime());
        // 1000 Hz lies between bins 85 and 86.
        for (int64_t k = 83; k <= 88; ++k)
            EXPECT_NEAR(p[size_t(k)].frequency, 1000.0, 1.0) << Window::name(kind) << " bin " << k;
    }
}

TEST(Reassigning, ClickIsPlacedAtItsTime) {
    // The Hann kind's H comes from the frequency-domain kernel (the periodic
    // window) and T from the symmetric window: its times are off by a small
    // fraction of a sample.
    for (auto [kind, tolerance] : {std::pair{gaussian(), 1.0}, std::pair{Window::hann(), 0.2 * 73500}}) {
        std::vector<double> frame(2048, 0.0);
        frame[1024 + 200] = 1.0;
        RealTime t = RealTime::fromFrames(rate, 5000);
        // The frame time stands for sample 1024 of the frame, so a click at 1024 + 200 belongs 200
        // frames later.
        RealTime want = t + RealTime::fromFrames(rate, 200);
        std::vector<ReassignedPoint> p = pointsOf(frame, kind, t);
        for (const ReassignedPoint &q : p) {
            // Near-silent bins carry no usable time and are left out of the check.
            if (q.magnitude < 1e-10) continue;
            ASSERT_NEAR(double(q.time.ticks()), double(want.ticks()), tolerance) << Window::name(kind);
        }
    }
}

TEST(Reassigning, UnusableQuotientsStayOnTheirBin) {
    // H finite, D and T not: every bin keeps its own frequency and time.
    std::vector<double> H(2050, 1.0), D(2050, std::nan("")), T(2050, 1e9);
    std::vector<ReassignedPoint> p = framePoints(H, D, T, RealTime::fromTicks(11), rate);
    for (int64_t k = 0; k < 1025; ++k) {
        EXPECT_EQ(p[size_t(k)].frequency, double(k) * rate / 2048);
        EXPECT_EQ(p[size_t(k)].time.ticks(), 11);
        EXPECT_DOUBLE_EQ(p[size_t(k)].magnitude, std::sqrt(2.0));
    }
    std::vector<double> odd(2049, 1.0);
    // An odd length cannot be split into pairs and fails.
    EXPECT_THROW(framePoints(odd, odd, odd, RealTime(), rate), foundation::Fail);
}

TEST(Reassigning, StreamFramesAndComponents) {
    std::vector<double> x(4096, 0.0);
    x[1024 + 200] = 1.0;
    int64_t cleanUps = 0;
    // The clean-up runs once per column on all 1025 components; this one keeps the 80 heaviest.
    auto s = stream(monoSource(x, rate), gaussian(), [&cleanUps](std::vector<ComponentSummary> &&c) {
        ++cleanUps;
        EXPECT_EQ(c.size(), 1025u);
        std::sort(c.begin(), c.end(), [](auto &a, auto &b) { return a.weight > b.weight; });
        c.resize(80);
        return c;
    });
    // The first column's time is frame 0's centre, at source frame 1024.
    EXPECT_EQ(s->startTime(), RealTime::fromFrames(rate, 1024));
    auto first = s->read();
    ASSERT_TRUE(first);
    std::vector<ComponentSummary> c = *ComponentMatrix::vectorAt(0, *first, foundation::StorageOrder::ColumnMajor);
    ASSERT_EQ(c.size(), 80u);
    // The strongest component is the click, at 1024 + 200 = 1224 frames.
    EXPECT_NEAR(double(c[0].position), double(RealTime::fromFrames(rate, 1224).ticks()), 1.0);
    EXPECT_GT(c[0].weight, 0.0);
    EXPECT_LE(c[0].value, 1.0);
    int64_t blocks = 1;
    while (s->read()) ++blocks;
    EXPECT_EQ(blocks, 8);  // frames from 0 every 512 over 4096 frames
    EXPECT_EQ(cleanUps, 8);
    // The limit at 24000 Hz is a fifth of a 512-frame hop in ticks.
    EXPECT_EQ(positionLimit(rate), 512 * 73500 / 5);
}

// The stream reuses its working arrays frame after frame: each column is
// still what the frame alone gives, for both kinds of window set, over
// frames of sound, silence and sound again and a short last frame.
TEST(Reassigning, StreamColumnsAreThoseOfEachFrameAlone) {
    std::vector<double> x = sine(6000, 700.0, rate, 0.4);
    // Silence from 2048 to 3584 puts all-zero frames between two stretches of sound, and a spike
    // of 0.05 every 37 samples keeps the sound from being a pure tone.
    std::fill(x.begin() + 2048, x.begin() + 3584, 0.0);
    for (size_t i = 0; i < x.size(); i += 37) x[i] += 0.05;
    for (const Window &kind : {gaussian(), Window::hann()}) {
        auto s = stream(monoSource(x, rate), kind, combined(rate));
        int64_t frame = 0;
        while (auto b = s->read()) {
            const int64_t start = frame * 512;
            // Frame k starts at k * 512 and is cut at the end of x, so the last frames are short.
            std::vector<double> samples(x.begin() + start, x.begin() + std::min<int64_t>(start + 2048, int64_t(x.size())));
            const RealTime t = RealTime::fromFrames(rate, start + 1024);
            std::vector<ComponentSummary> want = combined(rate)(components(pointsOf(samples, kind, t), rate));
            std::vector<ComponentSummary> got = *ComponentMatrix::vectorAt(0, *b, foundation::StorageOrder::ColumnMajor);
            ASSERT_EQ(got, want) << Window::name(kind) << " frame " << frame;
            ++frame;
        }
        // Frames start at 0, 512, ... 5632, the last start below 6000, which makes 12.
        EXPECT_EQ(frame, 12);
    }
}

TEST(Reassigning, ColumnsAreCombinedIntoEightyStrongestFirst) {
    // A 1000 Hz sine (between bins 85 and 86) over 8192 frames.
    streams::ColumnInstance<ComponentSummary> cols = columns(monoSource(sine(8192, 1000.0, rate, 0.5), rate), 7,
                                                             foundation::Clock::now, RealTime::fromFrames(rate, 100));
    // The offset of 100 frames adds to the 1024-frame centre: 1124.
    EXPECT_EQ(cols.source.startTime, RealTime::fromFrames(rate, 1124));
    // One column per 512-frame hop.
    EXPECT_DOUBLE_EQ(cols.source.rate, rate / 512.0);
    EXPECT_EQ(cols.source.height, 80);
    auto r = cols.source.read(6, streams::RenderMode::complete(), 1);
    ASSERT_EQ(r.count, 1);
    std::vector<ComponentSummary> c = *ComponentMatrix::vectorAt(0, r.data, foundation::StorageOrder::ColumnMajor);
    ASSERT_EQ(c.size(), 80u);
    // value is a frequency as a fraction of Nyquist, so value * rate / 2 gives Hz.
    EXPECT_NEAR(c[0].value * rate / 2.0, 1000.0, 1.0);
    const int64_t frameTime = RealTime::fromFrames(rate, 100 + 1024 + 6 * 512).ticks();
    EXPECT_LE(std::abs(c[0].position - frameTime), positionLimit(rate));
    for (size_t i = 1; i < c.size(); ++i) EXPECT_GE(c[i - 1].weight, c[i].weight) << i;
    // The sine's neighbouring bins merged into its strongest component.
    int64_t near1000 = 0;
    for (const ComponentSummary &x : c)
        if (std::abs(x.value * rate / 2.0 - 1000.0) < 0.005 * rate / 2.0) ++near1000;
    EXPECT_EQ(near1000, 1);
}

TEST(Reassigning, SilentColumnHoldsOnlyZeroComponents) {
    std::vector<ComponentSummary> c = combined(rate)(components(pointsOf(std::vector<double>(2048, 0.0), gaussian(),
                                                                         RealTime()), rate));
    ASSERT_EQ(c.size(), 80u);
    // A silent frame still fills all 80 places, each with zero weight.
    for (const ComponentSummary &x : c) EXPECT_EQ(x.weight, 0.0);
}

TEST(Reassigning, TowerKeepsPositionsAtEveryLevel) {
    // Two tones over 4 s: 187 base columns.
    std::vector<double> x = sine(96000, 440.0, rate, 0.3);
    std::vector<double> y = sine(96000, 1500.0, rate, 0.2);
    for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
    streams::ColumnInstance<ComponentSummary> cols = columns(monoSource(x, rate), 3, foundation::Clock::now);
    auto tower = summary::makeReassigningTower("3/reassigning", cols.source, std::nullopt, summary::TempDir(),
                                               foundation::Clock::now);
    // Five levels, each 80 components high.
    ASSERT_EQ(tower->levels().size(), 5u);
    for (const auto &level : tower->levels()) EXPECT_EQ(level.source.height, 80) << level.span;
    const auto &four = tower->levelForSpan(4);
    ASSERT_EQ(four.span, 4);
    auto r = four.source.read(10, streams::RenderMode::complete(), 1);
    ASSERT_EQ(r.count, 1);
    std::vector<ComponentSummary> c = *ComponentMatrix::vectorAt(0, r.data, foundation::StorageOrder::ColumnMajor);
    ASSERT_EQ(c.size(), 80u);
    // Summary column 10 covers base columns 40 .. 43: its components keep the
    // times of the frames they came from, not one column time.
    const int64_t first = cols.source.startTime.ticks() + RealTime::fromFrames(rate, 40 * 512).ticks();
    const int64_t last = cols.source.startTime.ticks() + RealTime::fromFrames(rate, 43 * 512).ticks();
    std::set<int64_t> positions;
    for (const ComponentSummary &p : c) {
        if (p.weight <= 0.0) continue;
        positions.insert(p.position);
        EXPECT_GE(p.position, first - positionLimit(rate));
        EXPECT_LE(p.position, last + positionLimit(rate));
    }
    // More than one distinct position shows that components from different frames survive.
    EXPECT_GT(positions.size(), 1u);
}

}  // namespace
}  // namespace spectral
