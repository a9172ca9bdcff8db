/*
 * Checks the spectrogram streams over in-memory sources. Each test creates an argument object from
 * a source, takes its stream and drains it with allBlocks, then checks block counts, bin
 * magnitudes, times or logged messages. The magnitude tests use 1024-point frames, giving 513
 * bins, with columns 256 frames apart. The band tests need a 24 kHz mono source and keep a run of
 * bins from a 4096-point spectrum.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "tests/support/LogCapture.h"
#include "spectral/FFTFrames.h"
#include "spectral/Spectrograms.h"
#include "sources.h"

namespace spectral {
namespace {

using foundation::RealMatrix;
using foundation::Rounding;
using spectral_test::channelSource;
using spectral_test::monoSource;
using spectral_test::sine;

// Calls read until it yields nothing and copies each block out in order, so the stream is left at
// its end.
std::vector<RealMatrix> allBlocks(streams::BlockStream &s) {
    std::vector<RealMatrix> out;
    while (auto b = s.read()) out.push_back(*b);
    return out;
}

TEST(AlignedScratch, StartsOnA64ByteBoundaryAndCopiesHaveTheirOwn) {
    AlignedScratch a;
    // The sizes shrink as well as grow, so alignment must also hold when a request is smaller than
    // the buffer already held.
    for (size_t n : {1u, 7u, 4096u, 100u}) {
        double *p = a.get(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << n;
        std::fill(p, p + n, 1.5);  // all n values are ours (the sanitizer build checks)
    }
    // The copy needs its own buffer: writing through q must leave the 1.5 that the last fill put
    // in a's buffer, and get(100) on a returns that buffer unchanged.
    AlignedScratch b = a;
    double *p = a.get(100), *q = b.get(100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    q[0] = 2.5;
    EXPECT_EQ(p[0], 1.5);
}

// A tone at k × rate / 1024 lies exactly on bin k. With the Hann window, only bin k and its
// neighbours get energy: the side bin holds half of the centre (4 against 8), and bin k + 5 holds
// nothing.
TEST(MagnitudeSpectrogram, SineAtABinCentre) {
    const double rate = 44100.0;
    const int64_t k = 40;
    auto blocks = allBlocks(*MagnitudeSpectrogramArg::create(monoSource(sine(8192, k * rate / 1024, rate), rate))
                                 .stream());
    // Column j's frame starts at source frame j × 256 − 512, so the count is (512 + 8192) / 256
    // rounded up, which is exactly 34.
    ASSERT_EQ(int64_t(blocks.size()), (512 + 8192 + 255) / 256);
    // Column 10's frame (source frames 2048 .. 3071) lies wholly in the sound.
    const RealMatrix &c = blocks[10];
    EXPECT_EQ(c.rows(), 1);
    EXPECT_EQ(c.columns(), 513);
    EXPECT_NEAR(RealMatrix::at(c, 0, k), 8.0, 1e-9);
    EXPECT_NEAR(RealMatrix::at(c, 0, k + 1), 4.0, 1e-9);  // the Hann window's first side bin
    EXPECT_NEAR(RealMatrix::at(c, 0, k + 5), 0.0, 1e-9);
}

// x and −x cancel exactly, so every bin is 0. Two equal channels must give the mono result bit for
// bit, so equal channels mix to the channel itself rather than to their sum.
TEST(MagnitudeSpectrogram, OppositeChannelsCancelAndEqualOnesMatchMono) {
    std::vector<double> x = sine(3000, 1000.0, 44100.0), minus = x;
    for (double &v : minus) v = -v;
    for (const RealMatrix &b : allBlocks(*MagnitudeSpectrogramArg::create(channelSource({x, minus}, 44100.0)).stream()))
        for (int64_t k = 0; k < 513; ++k) ASSERT_EQ(RealMatrix::at(b, 0, k), 0.0);
    auto stereo = allBlocks(*MagnitudeSpectrogramArg::create(channelSource({x, x}, 44100.0)).stream());
    auto mono = allBlocks(*MagnitudeSpectrogramArg::create(monoSource(x, 44100.0)).stream());
    ASSERT_EQ(stereo.size(), mono.size());
    for (size_t j = 0; j < mono.size(); ++j)
        for (int64_t k = 0; k < 513; ++k) ASSERT_EQ(RealMatrix::at(stereo[j], 0, k), RealMatrix::at(mono[j], 0, k));
}

// With no samples, (512 + 0) / 256 rounded up gives 2 columns, and both see only zeros.
TEST(MagnitudeSpectrogram, EmptySourceGivesTwoZeroColumns) {
    auto blocks = allBlocks(*MagnitudeSpectrogramArg::create(monoSource({}, 44100.0)).stream());
    ASSERT_EQ(blocks.size(), 2u);
    for (const RealMatrix &b : blocks)
        for (int64_t k = 0; k < 513; ++k) EXPECT_EQ(RealMatrix::at(b, 0, k), 0.0);
}

// At 44.1 kHz a frame is 40000 ticks. The stream starts 512 frames early and drawing starts 128
// frames early. One read moves the time on by a 256-frame hop.
TEST(MagnitudeSpectrogram, TimesAndDrawStart) {
    MagnitudeSpectrogramArg arg = MagnitudeSpectrogramArg::create(monoSource({}, 44100.0));
    auto s = arg.stream();
    EXPECT_EQ(s->startTime().ticks(), -20480000);
    EXPECT_EQ(arg.drawStart().ticks(), -5120000);
    s->read();
    EXPECT_EQ(s->time().ticks(), -256 * 40000);
}

TEST(MagnitudeSpectrogram, LogsTheSourceRate) {
    testsupport::expectLog(
        "app", [] { MagnitudeSpectrogramArg::create(monoSource({}, 44100.0)); },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"INFO: [app] MagnitudeSpectrogramArg.new: source rate = 44100"});
        });
}

// A 4096-point bin at 24 kHz is 5.859375 Hz wide. 100 Hz is bin 17.07, floored to 17, and 1000 Hz
// is bin 170.67, raised to 171, so the band holds bins 17 to 171 inclusive.
TEST(BandSpectrogram, FrequencyBands) {
    BinBand a = frequencyBand(24000.0, 4096, 100.0, 1000.0, Rounding::Floor, Rounding::Ceiling);
    EXPECT_EQ(a.start, 17);
    EXPECT_EQ(a.count, 155);
    BinBand b = frequencyBand(24000.0, 4096, melodicLowHz, melodicHighHz, Rounding::Floor, Rounding::Ceiling);
    EXPECT_EQ(b.start, 9);
    EXPECT_EQ(b.count, 293);
    EXPECT_THROW(frequencyBand(24000.0, 4096, 1e300, 1e301, Rounding::Floor, Rounding::Ceiling),
                 foundation::OverflowFailure);
}

// At 24 kHz a frame is 73500 ticks (40000 × 44100 / 24000). The stream starts 2048 frames early
// and draws from 128 frames early, and 102 columns fits a 256-frame hop over 2048 + 24000 frames.
TEST(BandSpectrogram, MelodicRangeColumns) {
    BandSpectrogramArg arg = MelodicRangeSpectrogramArg::create(monoSource(std::vector<double>(24000, 0.0), 24000.0),
                                                                melodicLowHz, melodicHighHz, Rounding::Floor,
                                                                Rounding::Ceiling);
    EXPECT_EQ(arg.firstBin, 9);
    EXPECT_EQ(arg.binCount, 293);
    auto s = arg.stream();
    EXPECT_EQ(s->startTime().ticks(), -150528000);
    EXPECT_EQ(arg.drawStart().ticks(), -9408000);
    auto blocks = allBlocks(*s);
    EXPECT_EQ(blocks.size(), 102u);
    EXPECT_EQ(blocks.front().rows(), 1);
    EXPECT_EQ(blocks.front().columns(), 293);
    BandSpectrogramArg background = PitchTrackBackgroundSpectrogram::create(
        monoSource(std::vector<double>(24000, 0.0), 24000.0), melodicLowHz, melodicHighHz, Rounding::Floor,
        Rounding::Ceiling);
    // Half as many columns and a 256-frame draw offset fit a hop of 512 frames.
    EXPECT_EQ(allBlocks(*background.stream()).size(), 51u);
    EXPECT_EQ(background.drawStart().ticks(), -256 * 73500);
}

TEST(BandSpectrogram, KeepsTheBandOfTheFullSpectrum) {
    const double f = 100 * 24000.0 / 4096;  // bin 100
    BandSpectrogramArg arg = MelodicRangeSpectrogramArg::create(monoSource(sine(24000, f, 24000.0), 24000.0), 90.0 * 24000 / 4096,
                                                                110.0 * 24000 / 4096, Rounding::Nearest,
                                                                Rounding::Nearest);
    // The tone is on bin 100 and the band covers bins 90 to 110, so band column 10 is bin 100.
    ASSERT_EQ(arg.firstBin, 90);
    ASSERT_EQ(arg.binCount, 21);
    auto blocks = allBlocks(*arg.stream());
    EXPECT_NEAR(RealMatrix::at(blocks[40], 0, 10), 4096 * 0.25 / 64, 1e-9);
}

// Any outcome of create other than a Fail with this message ends the process with status 2. The
// log must name the refused rate and channel count.
TEST(BandSpectrogram, RefusesAnythingButMono24kHz) {
    testsupport::expectLog(
        nullptr,
        [] {
            try {
                MelodicRangeSpectrogramArg::create(monoSource({}, 48000.0), 55.0, 1760.0, Rounding::Floor,
                                                   Rounding::Ceiling);
                std::fprintf(stderr, "no failure\n");
                _exit(2);
            } catch (const foundation::Fail &f) {
                if (f.message() != "sample rate or channel count internal condition failed") _exit(2);
            }
        },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"ERROR: [app] MelodicRangeSpectrogramArg.new: precondition failed: "
                                              "unexpected sample rate (rate = 48000, channels = 1)"});
        });
    // Two channels at the accepted rate are refused as well.
    EXPECT_THROW(PitchTrackBackgroundSpectrogram::create(channelSource({{}, {}}, 24000.0), 55.0, 1760.0,
                                                         Rounding::Floor, Rounding::Ceiling),
                 foundation::Fail);
}

}  // namespace
}  // namespace spectral
