/*
 * Exercises the platform audio reader and writer (AvAudioFileReader, CoreAudioReadStream,
 * CoreAudioWriteStream): status-code text, decoding lossless and lossy files that the ffmpeg tool
 * makes from one generated 16-bit WAV source, tag names, open failures, path handling and M4A
 * writing. Each test makes its own AudioTempDir, so files never collide. Most tests build their
 * input with makeSource, then hand a path either to AudioReadStreamFactory or to the stream
 * classes directly. Writer tests destroy the writer in an inner scope before reading back, so the
 * file is finished when it is reopened.
 */
#include "native/NativeExceptions.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "native/audio/CoreAudioReadStream.h"
#include "native/audio/CoreAudioWriteStream.h"
#include "native/platform/av_decoder.h"
#include "native/platform/av_encoder.h"
#include "native/platform/av_status.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

using namespace testsupport;
using kestrum::CoreAudioReadStream;
using kestrum::CoreAudioWriteStream;
namespace platform = kestrum::platform;

namespace {

// One codestr case: a status and the exact text expected. The number is followed by parentheses
// that hold characters only for kAvBadFormat among these cases, so plain numbers and ffmpeg error
// codes show empty parentheses.
struct CodeCase {
    int32_t status;
    const char *text;
};

class StatusText : public ::testing::TestWithParam<CodeCase> {};

TEST_P(StatusText, ShowsPrintableCodesOnly) { EXPECT_EQ(platform::codestr(GetParam().status), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Cases, StatusText,
                         ::testing::Values(CodeCase{0, "0 ()"}, CodeCase{1, "1 ()"}, CodeCase{-43, "-43 ()"},
                                           CodeCase{platform::kAvBadFormat, "1718449215 (fmt?)"},
                                           CodeCase{AVERROR_INVALIDDATA, "-1094995529 ()"},
                                           CodeCase{AVERROR_EOF, "-541478725 ()"}));

// A stereo 16-bit source of 0.25 s at 22050 Hz.
struct Source {
    // Path of the WAV written into the test's temporary directory.
    std::string wav;
    std::vector<float> samples;  // as 16-bit values would decode
    // 0.25 s at 22050 Hz is 5512.5 frames, kept here as 5512 whole frames.
    int frames = 5512;
};

// Writes the sine as a 16-bit stereo WAV and keeps each 16-bit sample divided by 32768 as the
// expected decode, so lossless tests can compare floats exactly.
Source makeSource(const AudioTempDir &dir) {
    Source s;
    s.wav = dir.file("source.wav");
    std::vector<float> sine = sineFrames(2, s.frames, 22050, 440);
    Bytes data = pcm16(sine);
    writeFile(s.wav, wavFile(1, 2, 22050, 16, data));
    for (size_t i = 0; i < sine.size(); ++i) {
        // Rebuilds sample i from its two little-endian bytes at offsets 2i and 2i+1; the int16_t
        // cast restores the sign, so bytes 0x00 0x80 give -32768, which becomes -1.0.
        auto v = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        s.samples.push_back(static_cast<float>(v) / 32768.0f);
    }
    return s;
}

struct LosslessCase {
    const char *name;
    const char *file;
    const char *codec;
};

class LosslessPlatformFormats : public ::testing::TestWithParam<LosslessCase> {};

// The factory must pick CoreAudioReadStream for these extensions, and the decoded frames must
// equal the source bit for bit, since each codec here is 16-bit PCM.
TEST_P(LosslessPlatformFormats, DecodeToTheSamplesWritten) {
    AudioTempDir dir;
    Source src = makeSource(dir);
    std::string path = dir.file(GetParam().file);
    ASSERT_TRUE(runFfmpeg({"-i", src.wav, "-c:a", GetParam().codec, path}));
    auto s = kestrum::AudioReadStreamFactory::createReadStream(path);
    ASSERT_NE(dynamic_cast<CoreAudioReadStream *>(s.get()), nullptr);
    EXPECT_EQ(s->getChannelCount(), 2u);
    EXPECT_EQ(s->getSampleRate(), 22050u);
    EXPECT_EQ(s->getEstimatedFrameCount(), static_cast<uint64_t>(src.frames));
    // These streams report no seeking, and a seek even to 0 returns false.
    EXPECT_FALSE(s->isSeekable());
    EXPECT_FALSE(s->seek(0));
    std::vector<float> all = readAllFrames(*s);
    ASSERT_EQ(all.size(), src.samples.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], src.samples[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessPlatformFormats,
                         ::testing::Values(LosslessCase{"Aiff", "x.aiff", "pcm_s16be"},
                                           LosslessCase{"Au", "x.au", "pcm_s16be"},
                                           LosslessCase{"Caf", "x.caf", "pcm_s16le"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct LossyCase {
    const char *name;
    const char *file;
    const char *codec;
    int codecFrame;
};

class LossyPlatformFormats : public ::testing::TestWithParam<LossyCase> {};

// Lossy encoders change the length and the waveform, so only rate, channels, tags, a length within
// one codec frame and the peak level are checked.
TEST_P(LossyPlatformFormats, DecodeWithRateChannelsNamesAndLength) {
    AudioTempDir dir;
    Source src = makeSource(dir);
    std::string path = dir.file(GetParam().file);
    ASSERT_TRUE(runFfmpeg({"-i", src.wav, "-c:a", GetParam().codec, "-metadata", "title=A Title", "-metadata",
                           "artist=An Artist", path}));
    auto s = kestrum::AudioReadStreamFactory::createReadStream(path);
    EXPECT_EQ(s->getChannelCount(), 2u);
    EXPECT_EQ(s->getSampleRate(), 22050u);
    EXPECT_EQ(s->getTrackName(), "A Title");
    EXPECT_EQ(s->getArtistName(), "An Artist");
    std::vector<float> all = readAllFrames(*s);
    // all.size() / 2 turns interleaved stereo samples into frames; the tolerance is the codec's
    // frame size, 1152 for MP3 and 1024 for AAC.
    EXPECT_NEAR(static_cast<double>(all.size() / 2), src.frames, GetParam().codecFrame);
    double peak = 0;
    for (float x : all) peak = std::max(peak, std::abs(static_cast<double>(x)));
    // The peak must come out at 0.5 within 0.1 after lossy coding.
    EXPECT_NEAR(peak, 0.5, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LossyPlatformFormats,
                         ::testing::Values(LossyCase{"Mp3", "x.mp3", "libmp3lame", 1152},
                                           LossyCase{"M4a", "x.m4a", "aac", 1024}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PlatformRead, UntaggedFileHasEmptyNames) {
    AudioTempDir dir;
    Source src = makeSource(dir);
    std::string path = dir.file("plain.mp3");
    // -map_metadata -1 drops the source's metadata, so the MP3 carries no title or artist and both
    // names read as empty strings.
    ASSERT_TRUE(runFfmpeg({"-i", src.wav, "-map_metadata", "-1", "-c:a", "libmp3lame", path}));
    CoreAudioReadStream s(path);
    EXPECT_EQ(s.getTrackName(), "");
    EXPECT_EQ(s.getArtistName(), "");
}

TEST(PlatformRead, MissingFileIsNotFound) {
    AudioTempDir dir;
    std::string path = dir.file("missing.m4a");
    EXPECT_EQ(failureOf<CoreAudioReadStream>(path), "File \"" + path + "\" not found");
}

// 300 bytes of 'a' named .mp3 must fail at the low-level open and leave the reader null, and the
// stream constructor must then report an invalid format.
TEST(PlatformRead, TextFileFailsToOpenWithTheStatusInTheText) {
    AudioTempDir dir;
    std::string path = dir.file("a.mp3");
    writeFile(path, Bytes(300, 'a'));
    std::unique_ptr<platform::AvAudioFileReader> reader;
    platform::AvStatus status = platform::AvAudioFileReader::open(path, reader);
    EXPECT_NE(status, platform::kAvNoErr);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(failureOf<CoreAudioReadStream>(path),
              "Invalid file format for file \"" + path + "\": failed to open audio file");
}

TEST(PlatformRead, PathsAreNeverTakenAsUrls) {
    AudioTempDir dir;
    std::unique_ptr<platform::AvAudioFileReader> reader;
    // pipe:0 is taken as a file name, not as an ffmpeg protocol, so with no such file it is
    // reported as not found.
    EXPECT_EQ(platform::AvAudioFileReader::open("pipe:0", reader), platform::kAvFileNotFound);
    // The explicit length 7 keeps the embedded NUL in the string; the path is rejected as bad
    // rather than cut short at the NUL.
    EXPECT_EQ(platform::AvAudioFileReader::open(std::string("a\0b.mp3", 7), reader), platform::kAvBadPath);
}

TEST(PlatformWrite, M4aReadsBackWithItsRateAndLength) {
    AudioTempDir dir;
    std::string path = dir.file("out.m4a");
    writeFile(path, Bytes(1000, 'x'));  // an existing file is replaced
    std::vector<float> frames = sineFrames(2, 44100, 44100, 440);
    {
        CoreAudioWriteStream w({path, 2, 44100});
        // A put of zero frames must not disturb the output.
        w.putInterleavedFrames(0, frames.data());
        // These two puts split the 44100 frames into 20000 and 24100; in stereo, 40000 floats is
        // the start of frame 20000.
        w.putInterleavedFrames(20000, frames.data());
        w.putInterleavedFrames(24100, frames.data() + 40000);
        w.flush();
        EXPECT_EQ(w.getError(), "");
    }
    CoreAudioReadStream s(path);
    EXPECT_EQ(s.getSampleRate(), 44100u);
    EXPECT_EQ(s.getChannelCount(), 2u);
    std::vector<float> all = readAllFrames(s);
    EXPECT_NEAR(static_cast<double>(all.size() / 2), 44100.0, 1024.0);
    // Away from the ends, the decoded tones follow the source closely.
    ASSERT_GE(all.size(), 2u * 40000u);
    double error = 0;
    // Interleaved indices 4096 to 79999 cover frames 2048 to 39999, which is 75904 samples, the
    // divisor below; the resulting RMS error must stay under 0.1.
    for (size_t i = 2 * 2048; i < 2 * 40000; ++i) error += (all[i] - frames[i]) * (all[i] - frames[i]);
    EXPECT_LT(std::sqrt(error / (2 * (40000 - 2048))), 0.1);
}

TEST(PlatformWrite, WriterClosedAtOnceLeavesAFileWithoutFrames) {
    AudioTempDir dir;
    std::string path = dir.file("empty.m4a");
    { CoreAudioWriteStream w({path, 1, 48000}); }
    ASSERT_TRUE(std::filesystem::exists(path));
    std::unique_ptr<platform::AvAudioFileReader> reader;
    // An empty M4A that fails to open is accepted; only a reader that does open must then yield
    // zero frames.
    if (platform::AvAudioFileReader::open(path, reader) == platform::kAvNoErr) {
        ASSERT_EQ(reader->setClientFormat(48000, 1), platform::kAvNoErr);
        float out[16];
        uint32_t n = 16;
        // n carries the frame capacity in and the count read out, so 0 means no frames came back.
        EXPECT_EQ(reader->read(n, out), platform::kAvNoErr);
        EXPECT_EQ(n, 0u);
    }
}

struct UnencodableCase {
    const char *name;
    uint64_t channels;
    uint64_t rate;
};

class UnencodableTargets : public ::testing::TestWithParam<UnencodableCase> {};

// Each target (rate 12345, no channels, or rate 0) must throw from the constructor and leave no
// file at the path.
TEST_P(UnencodableTargets, FailWithoutCreatingTheFile) {
    AudioTempDir dir;
    std::string path = dir.file("bad.m4a");
    EXPECT_EQ(failureOf<CoreAudioWriteStream>(CoreAudioWriteStream::Target{path, GetParam().channels, GetParam().rate}),
              "Failed to write file \"" + path + "\"");
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnencodableTargets,
                         ::testing::Values(UnencodableCase{"OddRate", 2, 12345}, UnencodableCase{"NoChannels", 0, 44100},
                                           UnencodableCase{"NoRate", 2, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
