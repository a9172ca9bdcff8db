#include "native/NativeExceptions.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "native/audio/SimpleWavFileReadStream.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

using namespace testsupport;
using kestrum::SimpleWavFileReadStream;

namespace {

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

std::string invalidFormatText(const std::string &path, const std::string &reason) {
    return "Invalid file format for file \"" + path + "\": " + reason;
}

std::string openFailure(const std::string &path) { return failureOf<SimpleWavFileReadStream>(path); }

struct HeaderCase {
    const char *name;
    Bytes file;
    const char *reason;
};

Bytes noWave() {
    Bytes b;
    appendText(b, "RIFF");
    appendLE(b, 4, 4);
    appendText(b, "AVI ");
    return b;
}

Bytes endsInsideDataHeader() {
    Bytes b = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}});
    appendText(b, "data");
    appendLE(b, 7, 2);
    return b;
}

Bytes incompleteTag() {
    Bytes b = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}});
    appendText(b, "da");
    return b;
}

Bytes chunkBeyondEnd() {
    Bytes b = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}});
    appendText(b, "LIST");
    appendLE(b, 1000, 4);
    appendText(b, "abcd");
    return b;
}

std::vector<HeaderCase> headerCases() {
    return {
        {"NotWave", noWave(), "RIFF file is not WAVE format"},
        {"ShortFormat", riffWave({{"fmt ", Bytes(14, 0)}, {"data", {}}}), "unexpectedly short format chunk"},
        {"Extensible", riffWave({{"fmt ", fmtBody(0xFFFE, 2, 44100, 16)}, {"data", {}}}),
         "only PCM and float WAV formats are supported by this reader"},
        {"Pcm32", riffWave({{"fmt ", fmtBody(1, 1, 8000, 32)}, {"data", {}}}),
         "32-bit samples are only supported in float format, not PCM"},
        {"TwelveBits", riffWave({{"fmt ", fmtBody(1, 1, 8000, 12)}, {"data", {}}}), "unsupported bit depth"},
        {"NoData", riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}}), "end-of-file before expected tag \"data\""},
        {"NoFormat", riffWave({}), "end-of-file before expected tag \"fmt \""},
        {"EndsInDataHeader", endsInsideDataHeader(), "incomplete number"},
        {"IncompleteTag", incompleteTag(), "incomplete tag"},
        {"ChunkBeyondEnd", chunkBeyondEnd(), "nonsense tag or incomplete chunk found"},
    };
}

class WavHeaderFaults : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeaderFaults, GiveTheirReason) {
    AudioTempDir dir;
    std::string path = dir.file("bad.wav");
    writeFile(path, GetParam().file);
    EXPECT_EQ(openFailure(path), invalidFormatText(path, GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Cases, WavHeaderFaults, ::testing::ValuesIn(headerCases()),
                         [](const auto &info) { return std::string(info.param.name); });

struct SampleCase {
    const char *name;
    uint16_t format;
    uint16_t bits;
    Bytes data;
    std::vector<float> expected;
};

class WavSampleConversion : public ::testing::TestWithParam<SampleCase> {};

TEST_P(WavSampleConversion, DecodesExactly) {
    const SampleCase &c = GetParam();
    AudioTempDir dir;
    std::string path = dir.file("s.wav");
    writeFile(path, wavFile(c.format, 1, 8000, c.bits, c.data));
    SimpleWavFileReadStream s(path);
    std::vector<float> out(c.expected.size() + 2, 99.0f);
    ASSERT_EQ(s.getInterleavedFrames(out.size(), out.data()), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WavSampleConversion,
    ::testing::Values(
        SampleCase{"Pcm8", 1, 8, bytesOf({0x80, 0x00, 0xFF}), {0.0f, -1.0f, 127.0f / 128.0f}},
        SampleCase{"Pcm16", 1, 16, bytesOf({0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF}), {-1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}},
        SampleCase{"Pcm24", 1, 24, bytesOf({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00}),
                   {-1.0f, 8388607.0f / 8388608.0f, 1.0f / 8388608.0f}},
        SampleCase{"Float32", 3, 32, bytesOf({0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xC0, 0xBF}), {0.5f, -1.5f}},
        // A float-format header with an integer depth is decoded as PCM.
        SampleCase{"FloatCode16", 3, 16, bytesOf({0x00, 0x40}), {0.5f}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WavRead, FloatNaNPassesThrough) {
    AudioTempDir dir;
    std::string path = dir.file("nan.wav");
    writeFile(path, wavFile(3, 1, 8000, 32, bytesOf({0x00, 0x00, 0xC0, 0x7F})));
    SimpleWavFileReadStream s(path);
    float out = 0;
    ASSERT_EQ(s.getInterleavedFrames(1, &out), 1u);
    EXPECT_TRUE(std::isnan(out));
}

TEST(WavRead, ReportsDescriptionOfAStereoFile) {
    AudioTempDir dir;
    std::string path = dir.file("d.wav");
    writeFile(path, wavFile(1, 2, 44100, 16, Bytes(4 * 10, 0)));
    SimpleWavFileReadStream s(path);
    EXPECT_EQ(s.getChannelCount(), 2u);
    EXPECT_EQ(s.getSampleRate(), 44100u);
    EXPECT_EQ(s.getEstimatedFrameCount(), 10u);
    EXPECT_TRUE(s.isSeekable());
    EXPECT_TRUE(s.hasIncrementalSupport());
    EXPECT_EQ(s.getTrackName(), "");
    EXPECT_EQ(s.getArtistName(), "");
}

TEST(WavRead, MissingFileIsNotFound) {
    AudioTempDir dir;
    std::string path = dir.file("missing.wav");
    EXPECT_EQ(openFailure(path), "File \"" + path + "\" not found");
}

// Samples 1, 2, 3, ... as 16-bit values, so that every position is
// recognisable.
Bytes counting16(int n) {
    Bytes b;
    for (int i = 1; i <= n; ++i) appendLE(b, static_cast<uint16_t>(i), 2);
    return b;
}

float count(int i) { return static_cast<float>(i) / 32768.0f; }

struct ChunkLayoutCase {
    const char *name;
    std::vector<RiffChunk> chunks;
};

class WavChunkLayouts : public ::testing::TestWithParam<ChunkLayoutCase> {};

TEST_P(WavChunkLayouts, ReadTheData) {
    AudioTempDir dir;
    std::string path = dir.file("c.wav");
    writeFile(path, riffWave(GetParam().chunks));
    SimpleWavFileReadStream s(path);
    ASSERT_EQ(s.getChannelCount(), 1u);
    std::vector<float> out(8);
    ASSERT_EQ(s.getInterleavedFrames(8, out.data()), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], count(i + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WavChunkLayouts,
    ::testing::Values(
        ChunkLayoutCase{"ListBetween", {{"fmt ", fmtBody(1, 1, 8000, 16)}, {"LIST", Bytes(10, 'x')}, {"data", counting16(4)}}},
        ChunkLayoutCase{"JunkBefore", {{"JUNK", Bytes(6, 0)}, {"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", counting16(4)}}},
        ChunkLayoutCase{"OddChunkPadded", {{"fmt ", fmtBody(1, 1, 8000, 16)}, {"LIST", Bytes(5, 'x')}, {"data", counting16(4)}}},
        ChunkLayoutCase{"OddChunkUnpadded",
                        {{"fmt ", fmtBody(1, 1, 8000, 16)}, {"LIST", Bytes(5, 'x'), false}, {"data", counting16(4)}}},
        ChunkLayoutCase{"OddFormatPadded", {{"fmt ", fmtBody(1, 1, 8000, 16, -1, Bytes(3, 0))}, {"data", counting16(4)}}},
        ChunkLayoutCase{"FormatExtension", {{"fmt ", fmtBody(1, 1, 8000, 16, -1, Bytes(2, 0))}, {"data", counting16(4)}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WavRead, SeeksWithinTheDataAndToItsEnd) {
    AudioTempDir dir;
    std::string path = dir.file("s.wav");
    writeFile(path, wavFile(1, 2, 8000, 16, counting16(10)));  // 5 stereo frames
    SimpleWavFileReadStream s(path);
    std::vector<float> out(4);
    ASSERT_TRUE(s.seek(3));
    ASSERT_EQ(s.getInterleavedFrames(2, out.data()), 2u);
    EXPECT_EQ(out[0], count(7));
    EXPECT_EQ(out[3], count(10));
    ASSERT_TRUE(s.seek(0));
    ASSERT_EQ(s.getInterleavedFrames(1, out.data()), 1u);
    EXPECT_EQ(out[0], count(1));
    EXPECT_TRUE(s.seek(5));
    EXPECT_EQ(s.getInterleavedFrames(1, out.data()), 0u);
    EXPECT_FALSE(s.seek(6));
}

TEST(WavRead, StopsAtTheDeclaredDataSize) {
    AudioTempDir dir;
    std::string path = dir.file("t.wav");
    // A chunk after the data must not be read as samples.
    writeFile(path, riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", counting16(3)}, {"LIST", Bytes(8, 'x')}}));
    SimpleWavFileReadStream s(path);
    std::vector<float> out(10);
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 3u);
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 0u);
}

TEST(WavRead, UnknownDataSizeReadsToTheEndOfTheFile) {
    AudioTempDir dir;
    std::string path = dir.file("u.wav");
    writeFile(path, riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", counting16(6), true, 0xFFFFFFFF}}));
    SimpleWavFileReadStream s(path);
    EXPECT_EQ(s.getEstimatedFrameCount(), 6u);
    std::vector<float> out(10);
    ASSERT_EQ(s.getInterleavedFrames(10, out.data()), 6u);
    EXPECT_EQ(out[5], count(6));
}

// The file's data size is 0 (still being written) and it ends inside a frame:
// the partial frame is left for the next read, which starts on the frame.
TEST(WavRead, GrowingFileKeepsFramesWholeAcrossReads) {
    AudioTempDir dir;
    std::string path = dir.file("g.wav");
    Bytes file = riffWave({{"fmt ", fmtBody(1, 2, 8000, 16)}, {"data", {}}});
    Bytes data = counting16(8);  // 4 stereo frames
    Bytes first = file;
    first.insert(first.end(), data.begin(), data.begin() + 10);  // 2.5 frames
    writeFile(path, first);
    SimpleWavFileReadStream s(path);
    EXPECT_EQ(s.getEstimatedFrameCount(), 0u);
    std::vector<float> out(8);
    ASSERT_EQ(s.getInterleavedFrames(4, out.data()), 2u);
    {
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char *>(data.data() + 10), 6);
    }
    ASSERT_EQ(s.getInterleavedFrames(4, out.data()), 2u);
    EXPECT_EQ(out[0], count(5));
    EXPECT_EQ(out[1], count(6));
    EXPECT_EQ(out[3], count(8));
}

// With the waits set, a read that runs dry pauses and tries again, and picks
// up what the writer appends meanwhile.
TEST(WavRead, GrowingFileWithWaitsPicksUpAppendedData) {
    AudioTempDir dir;
    std::string path = dir.file("w.wav");
    Bytes data = counting16(6);
    Bytes first = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", {}}});
    first.insert(first.end(), data.begin(), data.begin() + 4);
    writeFile(path, first);
    SimpleWavFileReadStream s(path);
    s.setIncrementalTimeouts(10, 5000);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char *>(data.data() + 4), 8);
    });
    std::vector<float> out(6);
    uint64_t got = s.getInterleavedFrames(6, out.data());
    writer.join();
    ASSERT_EQ(got, 6u);
    EXPECT_EQ(out[5], count(6));
}

TEST(WavRead, GrowingFileWithoutWaitsReturnsWhatIsThere) {
    AudioTempDir dir;
    std::string path = dir.file("n.wav");
    Bytes file = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", {}}});
    Bytes data = counting16(3);
    file.insert(file.end(), data.begin(), data.end());
    writeFile(path, file);
    SimpleWavFileReadStream s(path);
    std::vector<float> out(10);
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 3u);
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 0u);
}

TEST(WavRead, FactoryReadsAPathWithoutExtensionAsWav) {
    AudioTempDir dir;
    std::string path = dir.file("song");
    writeFile(path, wavFile(1, 1, 8000, 16, counting16(2)));
    auto s = kestrum::AudioReadStreamFactory::createReadStream(path);
    ASSERT_NE(dynamic_cast<SimpleWavFileReadStream *>(s.get()), nullptr);
    EXPECT_EQ(s->getEstimatedFrameCount(), 2u);
}

}  // namespace
