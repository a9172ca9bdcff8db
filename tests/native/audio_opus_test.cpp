/*
 * Tests the Opus reader and writer classes directly, without the C interface. Files are made by
 * the project's writer, by the ffmpeg command line or by libopusenc calls, then read back through
 * OpusReadStream to check rate, channels, names, length and samples. Lengths are accepted within
 * 960 frames, 20 ms at 48000 Hz. Chained files check that a later link is reshaped to the first
 * link's channel count, and the parameterised cases check the free function reconfigureChannels
 * frame by frame.
 */
#include "native/NativeExceptions.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "native/audio/OpusReadStream.h"
#include "native/audio/OpusWriteStream.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>
#include <opusenc.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace testsupport;
using kestrum::OpusReadStream;
using kestrum::OpusWriteStream;

namespace {

// Writes frames through our writer.
void writeOpus(const std::string &path, int channels, uint64_t rate, const std::vector<float> &frames) {
    // The writer is a local, so it is destroyed on return; callers read the file only after this
    // function ends.
    OpusWriteStream w({path, static_cast<uint64_t>(channels), rate});
    // The frame count is the number of floats divided by the channel count.
    w.putInterleavedFrames(frames.size() / static_cast<size_t>(channels), frames.data());
}

TEST(OpusRead, FileTaggedByFfmpegHasItsNamesAndRate) {
    AudioTempDir dir;
    std::string wav = dir.file("in.wav");
    std::string opus = dir.file("tagged.opus");
    writeFile(wav, wavFile(1, 2, 44100, 16, pcm16(sineFrames(2, 44100, 44100, 440))));
    // ffmpeg encodes with libopus and writes the title and artist as comments.
    ASSERT_TRUE(runFfmpeg({"-i", wav, "-c:a", "libopus", "-metadata", "title=Night Song", "-metadata",
                           "artist=Some Player", opus}));
    auto s = kestrum::AudioReadStreamFactory::createReadStream(opus);
    // The factory picks the Opus reader from the .opus extension.
    ASSERT_NE(dynamic_cast<OpusReadStream *>(s.get()), nullptr);
    // Decoded Opus is reported at 48000 Hz even though the source was 44100 Hz.
    EXPECT_EQ(s->getSampleRate(), 48000u);
    EXPECT_EQ(s->getChannelCount(), 2u);
    EXPECT_EQ(s->getTrackName(), "Night Song");
    EXPECT_EQ(s->getArtistName(), "Some Player");
    EXPECT_NEAR(static_cast<double>(s->getEstimatedFrameCount()), 48000.0, 960.0);
    // This reader cannot seek, so even a seek to frame 0 is refused.
    EXPECT_FALSE(s->isSeekable());
    EXPECT_FALSE(s->seek(0));
    std::vector<float> all = readAllFrames(*s);
    EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000.0, 960.0);
}

TEST(OpusWrite, WrittenFileReadsBackAt48000WithEmptyNames) {
    AudioTempDir dir;
    std::string path = dir.file("ours.opus");
    writeOpus(path, 2, 48000, sineFrames(2, 48000, 48000, 440));
    OpusReadStream s(path);
    EXPECT_EQ(s.getSampleRate(), 48000u);
    EXPECT_EQ(s.getChannelCount(), 2u);
    EXPECT_EQ(s.getTrackName(), "");
    EXPECT_EQ(s.getArtistName(), "");
    std::vector<float> all = readAllFrames(s);
    EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000.0, 960.0);
    double peak = 0;
    for (float x : all) peak = std::max(peak, std::abs(static_cast<double>(x)));
    // The tone keeps about its written amplitude of 0.5 after encoding and decoding.
    EXPECT_NEAR(peak, 0.5, 0.05);
}

TEST(OpusWrite, ThreeChannelsUseTheSurroundMapping) {
    AudioTempDir dir;
    std::string path = dir.file("three.opus");
    writeOpus(path, 3, 48000, sineFrames(3, 4800, 48000, 440));
    OpusReadStream s(path);
    EXPECT_EQ(s.getChannelCount(), 3u);
    EXPECT_NEAR(static_cast<double>(readAllFrames(s).size() / 3), 4800.0, 960.0);
}

TEST(OpusWrite, RateIsConvertedByTheEncoder) {
    AudioTempDir dir;
    std::string path = dir.file("rate.opus");
    writeOpus(path, 1, 44100, sineFrames(1, 44100, 44100, 440));
    OpusReadStream s(path);
    EXPECT_EQ(s.getSampleRate(), 48000u);
    // 44100 input frames at 44100 Hz come back as about 48000 frames at 48000 Hz.
    EXPECT_NEAR(static_cast<double>(readAllFrames(s).size()), 48000.0, 960.0);
}

TEST(OpusWrite, UncreatableFileFailsWithoutLeaking) {
    AudioTempDir dir;
    std::string path = dir.file("no/folder.opus");
    // The writer's failure names the file with no system reason appended.
    EXPECT_EQ(failureOf<OpusWriteStream>(OpusWriteStream::Target{path, 2, 48000}),
              "Failed to write file \"" + path + "\"");
}

TEST(OpusRead, MissingFileIsNotFound) {
    AudioTempDir dir;
    std::string path = dir.file("missing.opus");
    EXPECT_EQ(failureOf<OpusReadStream>(path), "File \"" + path + "\" not found");
}

TEST(OpusRead, TextFileIsAnInvalidFormat) {
    AudioTempDir dir;
    std::string path = dir.file("text.opus");
    // 200 bytes of 'a' are not an Ogg stream, so the open fails as an invalid format.
    writeFile(path, Bytes(200, 'a'));
    EXPECT_EQ(failureOf<OpusReadStream>(path),
              "Invalid file format for file \"" + path + "\": failed to open audio file");
}

// Comments written directly through the encoder library: keys are matched
// exactly, and a later comment replaces an earlier one.
TEST(OpusRead, TitleAndArtistComeFromExactKeys) {
    AudioTempDir dir;
    std::string path = dir.file("tags.opus");
    OggOpusComments *comments = ope_comments_create();
    ASSERT_EQ(ope_comments_add(comments, "TITLE", "x"), 0);
    ASSERT_EQ(ope_comments_add(comments, "title", "y"), 0);
    ASSERT_EQ(ope_comments_add(comments, "ARTIST", "z"), 0);
    ASSERT_EQ(ope_comments_add(comments, "artist", ""), 0);
    int error = 0;
    // Mono at 48000 Hz with mapping family 0.
    OggOpusEnc *enc = ope_encoder_create_file(path.c_str(), comments, 48000, 1, 0, &error);
    ASSERT_NE(enc, nullptr);
    std::vector<float> frames = sineFrames(1, 4800, 48000, 440);
    ASSERT_EQ(ope_encoder_write_float(enc, frames.data(), 4800), 0);
    ASSERT_EQ(ope_encoder_drain(enc), 0);
    ope_encoder_destroy(enc);
    ope_comments_destroy(comments);

    OpusReadStream s(path);
    // The expected values are the later entry of each pair, and an empty later artist replaces "z"
    // rather than being skipped.
    EXPECT_EQ(s.getTrackName(), "y");
    EXPECT_EQ(s.getArtistName(), "");
}

// Two files one after the other make a chained Ogg file; the second link is
// reshaped to the first link's channel count.
TEST(OpusRead, ChainedStereoThenMonoDuplicatesTheMonoPart) {
    AudioTempDir dir;
    std::string a = dir.file("a.opus");
    std::string b = dir.file("b.opus");
    std::string chained = dir.file("chained.opus");
    writeOpus(a, 2, 48000, sineFrames(2, 9600, 48000, 300));
    writeOpus(b, 1, 48000, sineFrames(1, 9600, 48000, 500));
    concatenateFiles({a, b}, chained);

    OpusReadStream s(chained);
    ASSERT_EQ(s.getChannelCount(), 2u);
    std::vector<float> all = readAllFrames(s);
    // Two links of 9600 frames each make about 19200 frames.
    ASSERT_NEAR(static_cast<double>(all.size() / 2), 19200.0, 1920.0);
    // Past the first link both channels hold the same mono samples.
    double energy = 0;
    // Frame 12000 is well past the first link's 9600 frames, so only the second link is checked.
    for (size_t f = 12000; f < all.size() / 2; ++f) {
        // Exact equality, because the single mono sample is copied to both channels.
        ASSERT_EQ(all[2 * f], all[2 * f + 1]) << f;
        energy += all[2 * f] * all[2 * f];
    }
    // Checks that the copied channels carry the tone rather than silence.
    EXPECT_GT(energy, 1.0);
}

TEST(OpusRead, ChainedMonoThenStereoTakesTheMean) {
    AudioTempDir dir;
    std::string a = dir.file("a.opus");
    std::string b = dir.file("b.opus");
    std::string chained = dir.file("chained.opus");
    writeOpus(a, 1, 48000, sineFrames(1, 9600, 48000, 300));
    // Left and right in opposite phase: their mean is close to silence.
    std::vector<float> opposite(2 * 9600);
    std::vector<float> tone = sineFrames(1, 9600, 48000, 500);
    for (size_t f = 0; f < tone.size(); ++f) {
        opposite[2 * f] = tone[f];
        opposite[2 * f + 1] = -tone[f];
    }
    writeOpus(b, 2, 48000, opposite);
    concatenateFiles({a, b}, chained);

    OpusReadStream s(chained);
    ASSERT_EQ(s.getChannelCount(), 1u);
    std::vector<float> all = readAllFrames(s);
    ASSERT_NEAR(static_cast<double>(all.size()), 19200.0, 1920.0);
    double firstPeak = 0;
    double secondPeak = 0;
    for (size_t f = 0; f < 8000; ++f) firstPeak = std::max(firstPeak, std::abs(static_cast<double>(all[f])));
    for (size_t f = 12000; f < all.size(); ++f) secondPeak = std::max(secondPeak, std::abs(static_cast<double>(all[f])));
    EXPECT_GT(firstPeak, 0.4);
    // The second link's channels cancel in the mean, so its peak stays under 0.1.
    EXPECT_LT(secondPeak, 0.1);
}

struct ReshapeCase {
    const char *name;
    int in;
    int out;
    std::vector<float> frame;     // one input frame
    std::vector<float> expected;  // the output frame
};

class ReconfigureChannels : public ::testing::TestWithParam<ReshapeCase> {};

TEST_P(ReconfigureChannels, MapsAsOggOpusChannelOrderWants) {
    const ReshapeCase &c = GetParam();
    std::vector<float> in = c.frame;
    // A second, equal frame checks that frame 1 is read and written at offsets in and out times
    // one frame.
    in.insert(in.end(), c.frame.begin(), c.frame.end());  // two equal frames
    // 99 marks any output entry the function fails to write.
    std::vector<float> out(2 * static_cast<size_t>(c.out), 99.0f);
    // Arguments are input, input channels, output, output channels and the frame count, 2.
    kestrum::reconfigureChannels(in.data(), c.in, out.data(), c.out, 2);
    for (int f = 0; f < 2; ++f) {
        for (int k = 0; k < c.out; ++k) EXPECT_EQ(out[static_cast<size_t>(f * c.out + k)], c.expected[k]) << f << "," << k;
    }
}

// Mono input is copied to every output channel, and reduction to mono averages, so (1 + 2 + 6) / 3
// = 3. Three or six channels go to stereo as the first and third values. Stereo to three or six
// puts left and right first and third and zeros elsewhere. Four channels keep their leading
// values.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReconfigureChannels,
    ::testing::Values(ReshapeCase{"Same", 2, 2, {1, 2}, {1, 2}}, ReshapeCase{"ToMono", 3, 1, {1, 2, 6}, {3}},
                      ReshapeCase{"FromMono", 1, 3, {5}, {5, 5, 5}}, ReshapeCase{"ThreeToStereo", 3, 2, {1, 2, 3}, {1, 3}},
                      ReshapeCase{"SixToStereo", 6, 2, {1, 2, 3, 4, 5, 6}, {1, 3}},
                      ReshapeCase{"StereoToThree", 2, 3, {1, 2}, {1, 0, 2}},
                      ReshapeCase{"StereoToSix", 2, 6, {1, 2}, {1, 0, 2, 0, 0, 0}},
                      ReshapeCase{"FourToStereo", 4, 2, {1, 2, 3, 4}, {1, 2}},
                      ReshapeCase{"StereoToFour", 2, 4, {1, 2}, {1, 2, 0, 0}},
                      ReshapeCase{"FourToThree", 4, 3, {1, 2, 3, 4}, {1, 2, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
