// One device block: channel mapping, gain and balance, levels and the report
// of short deliveries, with fake application objects.
#include "native/device/BlockProcessor.h"
#include "tests/support/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using kestrum::BlockProcessor;
using kestrum::ChannelBuffers;
using kestrum::Gains;
using testsupport::DeviceLogCapture;
using testsupport::FakePlaybackSource;
using testsupport::FakeRecordTarget;

namespace {

// Plays frames of source on a processor with the given channel counts and
// returns the interleaved device output.
std::vector<float> play(FakePlaybackSource &source, int sourceChannels, int outputChannels, int frames,
                        float gain = 1.0f, float balance = 0.0f, int bufferSize = 0) {
    // Only a playback source; the record side gets zero channels.
    BlockProcessor p(nullptr, &source);
    p.layout().source = sourceChannels;
    p.layout().output = outputChannels;
    p.layout().input = 0;
    p.layout().target = 0;
    // A bufferSize of 0 sizes the buffers to this block; a smaller value lets a test watch them
    // grow.
    p.allocate(bufferSize ? bufferSize : frames);
    // The output starts at -9, so any sample left unwritten shows.
    std::vector<float> out(static_cast<size_t>(frames * outputChannels), -9.0f);
    p.process(nullptr, out.data(), frames, gain, balance);
    return out;
}

}  // namespace

// Worked cases: two source channels on one output average to (0.2 + 0.6) / 2 = 0.4 and (-1.0 +
// 0.5) / 2 = -0.25; one source channel is copied to both outputs; extra outputs get silence; a
// third source channel is dropped.
TEST(DeviceProcessing, MapsSourceChannelsToDeviceChannels) {
    struct Case {
        const char *name;
        int sourceChannels, outputChannels;
        std::vector<std::vector<float>> script;  // per source channel, 2 frames
        std::vector<float> expected;             // interleaved output
    };
    const std::vector<Case> cases = {
        {"stereo source on mono device: mean", 2, 1, {{0.2f, -1.0f}, {0.6f, 0.5f}}, {0.4f, -0.25f}},
        {"mono source on stereo device: copied", 1, 2, {{0.3f, -0.7f}}, {0.3f, 0.3f, -0.7f, -0.7f}},
        {"stereo on stereo: unchanged", 2, 2, {{0.1f, 0.2f}, {0.3f, 0.4f}}, {0.1f, 0.3f, 0.2f, 0.4f}},
        {"stereo on four channels: silence beyond", 2, 4, {{0.1f, 0.2f}, {0.3f, 0.4f}},
         {0.1f, 0.3f, 0, 0, 0.2f, 0.4f, 0, 0}},
        {"three on stereo: first two", 3, 2, {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.9f, 0.9f}}, {0.1f, 0.3f, 0.2f, 0.4f}},
    };
    for (const auto &c : cases) {
        FakePlaybackSource source(0, c.sourceChannels, 0.0f);
        // script gives, per source channel, the samples the source hands over.
        source.script = c.script;
        const auto out = play(source, c.sourceChannels, c.outputChannels, 2);
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.name << " at " << i;
    }
}

TEST(DeviceProcessing, RecordSideMapsInputToTarget) {
    // Two frames of stereo input, interleaved.
    const std::vector<float> input = {0.2f, 0.6f, -0.9f, 0.1f};
    {
        FakeRecordTarget mono(0, 1);
        BlockProcessor p(&mono, nullptr);
        // Two input channels feed a one-channel target as their mean: (0.2 + 0.6) / 2 = 0.4 and
        // (-0.9 + 0.1) / 2 = -0.4.
        p.layout() = {0, 1, 2, 0};
        p.allocate(2);
        p.process(input.data(), nullptr, 2, 1.0f, 0.0f);
        ASSERT_EQ(mono.received.size(), 1u);
        EXPECT_FLOAT_EQ(mono.received[0][0], 0.4f);
        EXPECT_FLOAT_EQ(mono.received[0][1], -0.4f);
        // Levels are peak magnitudes over the block, and a mono target reports the same value on
        // both sides.
        EXPECT_FLOAT_EQ(mono.leftLevel.load(), 0.4f);
        EXPECT_FLOAT_EQ(mono.rightLevel.load(), 0.4f);
    }
    {
        FakeRecordTarget stereo(0, 2);
        BlockProcessor p(&stereo, nullptr);
        p.layout() = {0, 2, 2, 0};
        p.allocate(2);
        p.process(input.data(), nullptr, 2, 1.0f, 0.0f);
        ASSERT_EQ(stereo.received.size(), 2u);
        EXPECT_EQ(stereo.received[0], (std::vector<float>{0.2f, -0.9f}));
        EXPECT_EQ(stereo.received[1], (std::vector<float>{0.6f, 0.1f}));
        // Stereo levels are per channel: left max(|0.2|, |-0.9|) = 0.9, right max(0.6, 0.1) = 0.6.
        EXPECT_FLOAT_EQ(stereo.leftLevel.load(), 0.9f);
        EXPECT_FLOAT_EQ(stereo.rightLevel.load(), 0.6f);
    }
}

// Positive balance lowers the first channel by that fraction and negative balance the second; a
// single channel takes only the first cut, and channels past the second keep full gain, so 1.0 on
// three gives 0, 1, 1.
TEST(DeviceProcessing, GainsForBalance) {
    struct Case {
        float balance;
        int count;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {0.0f, 2, {1.0f, 1.0f}},  {0.5f, 2, {0.5f, 1.0f}}, {-0.5f, 2, {1.0f, 0.5f}},
        {0.5f, 1, {0.5f}},        {-0.5f, 1, {1.0f}},      {1.0f, 3, {0.0f, 1.0f, 1.0f}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Gains::gainsFor(1.0f, c.balance, c.count), c.expected) << c.balance << " on " << c.count;
    }
    // Gain scales every entry: 0.5 × {0.5, 1} = {0.25, 0.5}.
    EXPECT_EQ(Gains::gainsFor(0.5f, 0.5f, 2), (std::vector<float>{0.25f, 0.5f}));
}

TEST(DeviceProcessing, GainBalanceAndLevelsReachTheSource) {
    FakePlaybackSource source(0, 2, 0.5f);
    // Balance 0.5 on a steady 0.5 source gives 0.25 left and 0.5 right, and the levels sent back
    // match that output.
    const auto out = play(source, 2, 2, 64, 1.0f, 0.5f);
    for (size_t i = 0; i < out.size(); i += 2) {
        ASSERT_FLOAT_EQ(out[i], 0.25f);
        ASSERT_FLOAT_EQ(out[i + 1], 0.5f);
    }
    EXPECT_FLOAT_EQ(source.leftLevel.load(), 0.25f);
    EXPECT_FLOAT_EQ(source.rightLevel.load(), 0.5f);

    FakePlaybackSource quiet(0, 1, -0.8f);
    // Levels are magnitudes after gain: |-0.8| × 0.5 = 0.4, reported on both sides for a mono
    // source.
    play(quiet, 1, 1, 16, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(quiet.leftLevel.load(), 0.4f);
    EXPECT_FLOAT_EQ(quiet.rightLevel.load(), 0.4f);
}

TEST(DeviceProcessing, ShortDeliveriesPlaySilenceAndAreReportedLater) {
    DeviceLogCapture log;
    FakePlaybackSource source(0, 2, 0.5f);
    // limit 0 makes the source deliver no frames, so every block is short and silence must
    // overwrite the 1.0 values.
    source.limit = 0;
    BlockProcessor p(nullptr, &source);
    p.layout() = {2, 0, 0, 2};
    p.allocate(512);
    std::vector<float> out(1024, 1.0f);
    for (int block = 0; block < 3; ++block) {
        p.process(nullptr, out.data(), 512, 1.0f, 0.0f);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
    // Shortfalls are only counted during processing; nothing is logged until report.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    p.report();
    // One line with a shortfall's sizes, then a count of all three blocks.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "PortAudioIO: WARNING: requested 512 from application source, received only 0",
                               "PortAudioIO: WARNING: 3 short deliveries since last report"}));
    p.report();
    EXPECT_EQ(log.lines().size(), 2u) << "a report covers only what happened since the last one";
}

TEST(DeviceProcessing, ShortDeliveryKeepsWhatArrived) {
    DeviceLogCapture log;
    FakePlaybackSource source(0, 1, 0.5f);
    // 3 of 5 requested frames arrive; those play and the last 2 are silence.
    source.limit = 3;
    BlockProcessor p(nullptr, &source);
    p.layout() = {1, 0, 0, 1};
    p.allocate(8);
    std::vector<float> out(5, 1.0f);
    p.process(nullptr, out.data(), 5, 1.0f, 0.0f);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.0f, 0.0f}));
    p.report();
    // One short delivery gives only the sizes line, with no count line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "PortAudioIO: WARNING: requested 5 from application source, received only 3"}));
}

TEST(DeviceProcessing, LargerBlockGrowsTheBuffers) {
    FakePlaybackSource source(0, 2, 0.0f);
    source.script = {std::vector<float>(1024), std::vector<float>(1024)};
    for (int i = 0; i < 1024; ++i) {
        source.script[0][static_cast<size_t>(i)] = static_cast<float>(i);
        source.script[1][static_cast<size_t>(i)] = static_cast<float>(-i);
    }
    BlockProcessor p(nullptr, &source);
    p.layout() = {2, 0, 0, 2};
    // Buffers start at 256 frames; a 1024-frame block grows them to 1024 and every frame still
    // comes through.
    p.allocate(256);
    std::vector<float> out(2048);
    p.process(nullptr, out.data(), 1024, 1.0f, 0.0f);
    EXPECT_EQ(p.bufferSize(), 1024);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(out[static_cast<size_t>(2 * i)], static_cast<float>(i));
        ASSERT_EQ(out[static_cast<size_t>(2 * i + 1)], static_cast<float>(-i));
    }
}

TEST(DeviceProcessing, ReallocationKeepsTheOverlapAndZeroFillsTheRest) {
    // Two channels of three frames: 1, 2, 3 and 11, 12, 13.
    ChannelBuffers old(2, 3);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 3; ++i) old[c][i] = static_cast<float>(10 * c + i + 1);
    }
    // Growing to 3 × 5 keeps the overlapping 2 × 3 values and zero-fills new frames and the new
    // channel; shrinking to 1 × 2 keeps just the first values.
    const ChannelBuffers grown = kestrum::reallocate_and_zero_extend_channels(old, 3, 5);
    ASSERT_EQ(grown.channels(), 3);
    ASSERT_EQ(grown.length(), 5);
    EXPECT_EQ(std::vector<float>(grown[0], grown[0] + 5), (std::vector<float>{1, 2, 3, 0, 0}));
    EXPECT_EQ(std::vector<float>(grown[1], grown[1] + 5), (std::vector<float>{11, 12, 13, 0, 0}));
    EXPECT_EQ(std::vector<float>(grown[2], grown[2] + 5), (std::vector<float>(5, 0.0f)));
    const ChannelBuffers shrunk = kestrum::reallocate_and_zero_extend_channels(old, 1, 2);
    ASSERT_EQ(shrunk.channels(), 1);
    EXPECT_EQ(std::vector<float>(shrunk[0], shrunk[0] + 2), (std::vector<float>{1, 2}));
}

TEST(DeviceProcessing, NoApplicationObjectsPlaySilence) {
    // With neither a record target nor a playback source, the output is still written as all
    // zeros.
    BlockProcessor p(nullptr, nullptr);
    p.layout() = {2, 2, 0, 2};
    p.allocate(4);
    std::vector<float> out(8, 1.0f);
    p.process(nullptr, out.data(), 4, 1.0f, 0.0f);
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));
}
