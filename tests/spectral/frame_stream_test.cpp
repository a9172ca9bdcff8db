/*
 * Tests framing, where a centred stage cuts the source into frames of N samples every hop,
 * starting N / 2 before frame 0, and the stream hands each frame to a per-frame function that
 * builds a block. The raw-frame helper exposes the framing itself: leading zeros, short frames at
 * the end, per-channel and mixed channels, reads and copies. The magnitude, interleaved and
 * complete transforms are then checked on single frames, including bit-for-bit agreement with
 * plain windowing, FFT and magnitude steps.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "native/platform/RealFFT.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStream.h"
#include "sources.h"

namespace spectral {
namespace {

using foundation::RealMatrix;
using foundation::StorageOrder;
using spectral_test::channelSource;
using spectral_test::monoSource;

// A stream whose blocks are the raw frames (one column of the first
// channel's `length` samples), to look at the framing itself.
std::unique_ptr<FrameStream<RealMatrix>> rawFrames(const streams::RandomAccess &source, int64_t N, int64_t hop,
                                                   ChannelHandling channels = ChannelHandling::Mixed) {
    // The stage starts at time zero, so block times follow from frame positions alone.
    FrameStage stage = FrameStage::centred(source, N, hop, Window::hann(), RealTime());
    return std::make_unique<FrameStream<RealMatrix>>(stage, channels, 0, [](const Frame &f, RealTime) {
        std::vector<std::vector<double>> cols;
        // Each channel is copied for f.length samples only, so a frame cut short by the source end
        // gives a shorter column rather than a padded one.
        for (const double *c : f.channels) cols.emplace_back(c, c + f.length);
        return RealMatrix::fromVectorList(std::move(cols), StorageOrder::ColumnMajor);
    });
}

// Reads until read() returns nothing, so it consumes the stream.
int64_t countBlocks(streams::BasicBlockStream<RealMatrix> &s) {
    int64_t n = 0;
    while (s.read()) ++n;
    return n;
}

TEST(FrameStream, EmptySourceGivesTheLeadingZerosFrames) {
    struct Case {
        int64_t N, hop, blocks;
    };
    // With no samples, only the frames that start before frame 0 remain, giving (N / 2) / hop
    // blocks: 512 / 256 = 2, 2048 / 256 = 8 and 2048 / 512 = 4.
    for (Case c : {Case{1024, 256, 2}, Case{4096, 256, 8}, Case{4096, 512, 4}}) {
        auto s = rawFrames(monoSource({}, 44100.0), c.N, c.hop);
        EXPECT_EQ(countBlocks(*s), c.blocks) << c.N << "/" << c.hop;
    }
}

TEST(FrameStream, ThousandFramesAt1024By256) {
    std::vector<double> x(1000);
    // Values start at 1 so that a leading zero can be told apart from source sample 0.
    for (size_t i = 0; i < x.size(); ++i) x[i] = double(i + 1);
    auto s = rawFrames(monoSource(x, 44100.0), 1024, 256);
    std::vector<int64_t> positions;
    std::vector<RealMatrix> blocks;
    for (;;) {
        // The position is taken before each read, so the last entry, 1024, is where the stream
        // stands once read() finds no frame starting inside the 1000 samples.
        positions.push_back(s->position());
        auto b = s->read();
        if (!b) break;
        blocks.push_back(*b);
    }
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(positions, (std::vector<int64_t>{-512, -256, 0, 256, 512, 768, 1024}));
    // The first frame: 512 zeros then source frames 0 .. 511.
    EXPECT_EQ(blocks[0].rows(), 1024);
    // Row 511 is the last of the 512 leading zeros; row 512 is sample 0, whose value is 1.
    EXPECT_EQ(RealMatrix::at(blocks[0], 511, 0), 0.0);
    EXPECT_EQ(RealMatrix::at(blocks[0], 512, 0), 1.0);
    // The third frame holds source frames 0 .. 999 (zero padding is the
    // transform's); the last one frames 768 .. 999.
    EXPECT_EQ(blocks[2].rows(), 1000);
    EXPECT_EQ(RealMatrix::at(blocks[2], 999, 0), 1000.0);
    // The frame at 768 holds 1000 - 768 = 232 samples, the first being x[768] = 769.
    EXPECT_EQ(blocks[5].rows(), 232);
    EXPECT_EQ(RealMatrix::at(blocks[5], 0, 0), 769.0);
}

TEST(FrameStream, ReadsNFramesAtMostOncePerStep) {
    auto log = std::make_shared<spectral_test::SourceLog>();
    auto s = rawFrames(monoSource(std::vector<double>(5000, 1.0), 44100.0, log), 1024, 256);
    int64_t blocks = countBlocks(*s);
    // Frames start at -512 + 256k while below 5000, so k runs 0 .. 21, which is 22 blocks, the
    // same as (5512 + 255) / 256.
    EXPECT_EQ(blocks, (512 + 5000 + 255) / 256);
    // At most one source read per block, and each request asks for a whole frame of N samples.
    EXPECT_LE(log->reads, blocks);
    for (auto [start, count] : log->requests) EXPECT_EQ(count, 1024);
}

TEST(FrameStream, ShortReadGivesAShortFrameAndReadsOnFromThere) {
    auto log = std::make_shared<spectral_test::SourceLog>();
    // Every read delivers at most 100 frames.
    auto s = rawFrames(monoSource(std::vector<double>(3000, 1.0), 44100.0, log, 100), 1024, 256);
    auto first = s->read();
    ASSERT_TRUE(first);
    // The frame at -512 holds 512 leading zeros plus the 100 samples delivered, giving 612 rows.
    EXPECT_EQ(first->rows(), 612);
    s->read();
    // The next request starts at sample 100, where the short read stopped, rather than asking
    // again for samples already held.
    EXPECT_EQ(log->requests[1].first, 100);
}

TEST(FrameStream, StampsBlocksAtTheirFrameStart) {
    auto s = rawFrames(monoSource(std::vector<double>(2000, 0.0), 44100.0), 1024, 256);
    // At 44100 Hz one frame is 40000 ticks, so the start is the first frame's position of -512
    // frames.
    EXPECT_EQ(s->startTime().ticks(), -512 * 40000);
    s->read();
    // After one block, time() follows position() to the next frame's start, -256.
    EXPECT_EQ(s->time().ticks(), -256 * 40000);
}

TEST(FrameStream, ChannelsPerChannelAndMixed) {
    std::vector<double> left(300, 1.0), right(300, 3.0);
    auto perChannel = rawFrames(channelSource({left, right}, 44100.0), 256, 128, ChannelHandling::PerChannel);
    // The first block is the frame at -128; the second starts at 0, so its row 0 is source sample
    // 0 of each channel.
    perChannel->read();
    auto b = perChannel->read();  // frame at 0
    ASSERT_TRUE(b);
    EXPECT_EQ(b->columns(), 2);
    EXPECT_EQ(RealMatrix::at(*b, 0, 0), 1.0);
    EXPECT_EQ(RealMatrix::at(*b, 0, 1), 3.0);
    auto mixed = rawFrames(channelSource({left, right}, 44100.0), 256, 128);
    mixed->read();
    auto m = mixed->read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->columns(), 1);
    // Mixing puts one column of the two channels' mean: (1 + 3) / 2 = 2.
    EXPECT_EQ(RealMatrix::at(*m, 0, 0), 2.0);
}

TEST(FrameStream, BlockOfAnotherChannelCountFails) {
    streams::RandomAccess source = monoSource(std::vector<double>(100, 1.0), 44100.0);
    source.height = 2;  // claims two channels, delivers one
    auto s = rawFrames(source, 256, 128, ChannelHandling::PerChannel);
    // The mismatch only shows once a frame is built, so construction succeeds and read() throws.
    EXPECT_THROW(s->read(), foundation::ShapeFailure<double>);
}

TEST(FrameStream, CopiesAreIndependent) {
    std::vector<double> x(3000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = double(i);
    auto s = rawFrames(monoSource(x, 44100.0), 1024, 256);
    s->read();
    // The clone is taken after one block, so both the clone and s next give the frame at -256; the
    // extra read on s shows the clone does not advance with it.
    auto copy = s->clone();
    auto a = s->read();
    s->read();
    auto b = copy->read();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(RealMatrix::at(*a, 700, 0), RealMatrix::at(*b, 700, 0));
}

TEST(MagnitudeFrames, WindowOfAnotherLengthFails) {
    // The FFT is 1024 points but its window has 1000 values; nothing rejects this until a frame is
    // windowed.
    FrameStage stage = FrameStage::of(monoSource({}, 44100.0), -512, 256,
                                      FFT::withWindow(1024, std::vector<double>(1000, 1.0)), RealTime());
    MagnitudeFrames mags(stage.transform, 1.0 / 32);
    FrameStream<RealMatrix> s(stage, ChannelHandling::Mixed, 0, [mags](const Frame &f, RealTime) { return mags(f); });
    try {
        s.read();
        FAIL() << "no failure";
    } catch (const foundation::Fail &f) {
        EXPECT_EQ(f.message(), "Argument vectors must be of equal length");
    }
}

TEST(MagnitudeFrames, FFTOfAnotherSizeFails) {
    // Built directly, the transform claims size 1024 over a 512-point FFT, and the magnitude step
    // rejects the sizes.
    FrameTransform t{1024, std::make_shared<const std::vector<double>>(1024, 1.0), FFTHandle::create(512)};
    MagnitudeFrames mags(t, 1.0);
    // 1024 / 2 + 1 = 513 output bins.
    std::vector<double> x(1024, 0.0), out(513);
    EXPECT_THROW(mags.channel(x.data(), 1024, out.data()), foundation::LengthFailure);
}

TEST(MagnitudeFrames, BandPastTheLastBinFails) {
    // A 64-point transform has bins 0 .. 32; starting at 30, four bins would need bin 33, while
    // three end at 32 and fit.
    MagnitudeFrames mags(FFT::create(64, Window::hann()), 1.0, BinBand{30, 4});
    std::vector<double> x(64, 0.0);
    Frame f{{x.data()}, 64};
    EXPECT_THROW(mags(f), foundation::ShapeFailure<double>);
    MagnitudeFrames fits(FFT::create(64, Window::hann()), 1.0, BinBand{30, 3});
    EXPECT_EQ(fits(f).columns(), 3);
}

// The columns hold exactly what the plain steps give: the frame padded with
// zeros, times the window, transformed, sqrt(re * re + im * im), times the
// factor; a band is the same values. The window has negative values, so the
// padded part's products are signed zeros.
TEST(MagnitudeFrames, ColumnsAreThePlainStepsBitForBit) {
    const int64_t n = 256;
    std::vector<double> window(n);
    for (int64_t i = 0; i < n; ++i) window[size_t(i)] = std::cos(0.05 * double(i)) - 0.2;
    std::vector<double> x(200);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.3 * double(i)) * std::exp(-0.01 * double(i));
    const double factor = 1.0 / 7;
    // x has 200 of the 256 samples, so the last 56 products are window values times zero.
    std::vector<double> padded(n, 0.0);
    std::copy(x.begin(), x.end(), padded.begin());
    for (int64_t i = 0; i < n; ++i) padded[size_t(i)] *= window[size_t(i)];
    kestrum::platform::RealFFT<double> plain{static_cast<int>(n)};
    // n + 2 values hold re and im interleaved for the n / 2 + 1 bins.
    std::vector<double> spectrum(size_t(n + 2));
    plain.forward(padded.data(), spectrum.data());
    std::vector<double> want(size_t(n / 2 + 1));
    // The factor is applied after the square root, in the same order the class is expected to use,
    // since the comparison is exact.
    for (size_t k = 0; k < want.size(); ++k)
        want[k] = std::sqrt(spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]) * factor;

    Frame frame{{x.data()}, int64_t(x.size())};
    RealMatrix full = MagnitudeFrames(FFT::withWindow(n, window), factor)(frame);
    RealMatrix band = MagnitudeFrames(FFT::withWindow(n, window), factor, BinBand{5, 40})(frame);
    ASSERT_EQ(full.columns(), n / 2 + 1);
    ASSERT_EQ(band.columns(), 40);
    for (int64_t k = 0; k < n / 2 + 1; ++k) EXPECT_EQ(RealMatrix::at(full, 0, k), want[size_t(k)]) << k;
    // Band column k is bin k + 5.
    for (int64_t k = 0; k < 40; ++k) EXPECT_EQ(RealMatrix::at(band, 0, k), want[size_t(k + 5)]) << k;
}

// Each channel is a row of the block, in channel order, whatever the band:
// the same values as that channel's frame alone.
TEST(MagnitudeFrames, ChannelsAreRowsInOrder) {
    const int64_t n = 128;
    std::vector<double> left(n), right(90);
    for (size_t i = 0; i < left.size(); ++i) left[i] = std::sin(0.2 * double(i));
    for (size_t i = 0; i < right.size(); ++i) right[i] = double(i % 5) - 2.0;
    // Bands covering all 65 bins, a middle run, and the last bin n / 2 alone.
    for (BinBand band : {BinBand{0, n / 2 + 1}, BinBand{3, 20}, BinBand{n / 2, 1}}) {
        MagnitudeFrames mags(FFT::create(n, Window::hann()), 1.0 / 3, band);
        // The frame length is 90, so only the first 90 samples of the left channel are used, and
        // both channels are padded to n.
        RealMatrix both = mags(Frame{{left.data(), right.data()}, 90});
        ASSERT_EQ(both.rows(), 2);
        ASSERT_EQ(both.columns(), band.count);
        for (int64_t c = 0; c < 2; ++c) {
            const double *samples = c == 0 ? left.data() : right.data();
            RealMatrix alone = mags(Frame{{samples}, 90});
            for (int64_t k = 0; k < band.count; ++k)
                EXPECT_EQ(RealMatrix::at(both, c, k), RealMatrix::at(alone, 0, k)) << c << " " << k;
        }
        // Different inputs give different rows, so one channel was not copied into both.
        EXPECT_NE(RealMatrix::at(both, 0, 0), RealMatrix::at(both, 1, 0));
    }
}

TEST(InterleavedFrames, CentredImpulseHasRealSpectrum) {
    // The centre shift moves sample 32 to the start, so the impulse yields 1 + 0i in every bin.
    InterleavedFrames t(FFTHandle::create(64), std::nullopt, InterleavedFrames::Shift::Centre);
    std::vector<double> x(64, 0.0);
    x[32] = 1.0;
    Frame f{{x.data()}, 64};
    foundation::ComplexMatrix m = t(f);
    // Here bins are rows and the frame's single channel is the column, the reverse of
    // MagnitudeFrames' layout.
    EXPECT_EQ(m.rows(), 33);
    EXPECT_EQ(m.columns(), 1);
    for (int64_t k = 0; k < 33; ++k) {
        foundation::Complex c = foundation::ComplexMatrix::at(m, k, 0);
        EXPECT_NEAR(c.re, 1.0, 1e-12);
        EXPECT_NEAR(c.im, 0.0, 1e-12);
    }
}

TEST(CompleteFrames, AllBinsByConjugateSymmetry) {
    CompleteFrames t(FFTHandle::create(8));
    std::vector<double> x{0, 1, 0, 0, 0, 0, 0, 0};
    // Only x[0 .. 2] are used; the impulse at sample 1 gives bin k = e^(-2 pi i k / 8).
    Frame f{{x.data()}, 3};  // a short frame, zero padded
    foundation::ComplexMatrix m = t(f);
    // All 8 bins are returned, not just 8 / 2 + 1.
    ASSERT_EQ(m.rows(), 8);
    for (int64_t k = 0; k < 8; ++k) {
        foundation::Complex c = foundation::ComplexMatrix::at(m, k, 0);
        EXPECT_NEAR(c.re, std::cos(2 * M_PI * k / 8), 1e-12);
        EXPECT_NEAR(c.im, -std::sin(2 * M_PI * k / 8), 1e-12);
    }
}

}  // namespace
}  // namespace spectral
