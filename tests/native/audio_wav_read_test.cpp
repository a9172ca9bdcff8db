/*
 * Tests SimpleWavFileReadStream and the factory's choice of it: header faults with their exact
 * reason texts, sample conversion, extensible headers, chunk layouts, seeking, data-size limits,
 * growing files and refusal of non-regular files. Files are built byte by byte with the fixture
 * helpers riffWave, fmtBody and wavFile, so each test controls every header field. counting16
 * fills the data with 1, 2, 3 and so on, so any misplaced sample shows up. Growing-file tests
 * append to the file after the stream has opened it, and a later read must pick up the new bytes.
 */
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

#include <sys/stat.h>

using namespace testsupport;
using kestrum::SimpleWavFileReadStream;

namespace {

// Narrows each int to one byte, so a value above 255 would wrap.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

// Builds the expected exception text for a header fault: the path in quotes, then the reader's
// reason.
std::string invalidFormatText(const std::string &path, const std::string &reason) {
    return "Invalid file format for file \"" + path + "\": " + reason;
}

// Returns the text of the failure raised when the reader is constructed on path.
std::string openFailure(const std::string &path) { return failureOf<SimpleWavFileReadStream>(path); }

// An extensible format chunk (code 0xFFFE, 40 bytes) whose subformat GUID
// begins with `code`; `guidByte` replaces the GUID's seventh byte (0x10 in
// the standard GUID) to make a foreign one.
Bytes extensibleBody(uint32_t code, uint16_t channels, uint16_t bits, uint8_t guidByte = 0x10) {
    // The 22 extension bytes are the extension size, the valid bits, the channel mask, then the
    // 16-byte subformat GUID made of the 4-byte code and 12 more bytes; with the 16 base bytes,
    // the chunk is 40 bytes.
    Bytes extra;
    appendLE(extra, 22, 2);    // extension size
    appendLE(extra, bits, 2);  // valid bits
    // The channel mask is 4 for mono and 3 for any other count.
    appendLE(extra, channels == 1 ? 4 : 3, 4);  // channel mask
    appendLE(extra, code, 4);
    for (int b : {0x00, 0x00, int{guidByte}, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        extra.push_back(static_cast<uint8_t>(b));
    // -1 leaves the block align to fmtBody's own value, while the tests of a wrong align pass one
    // explicitly.
    return fmtBody(0xFFFE, channels, 8000, bits, -1, extra);
}

struct HeaderCase {
    const char *name;
    Bytes file;
    const char *reason;
};

// A RIFF header whose form type is not WAVE, with a declared size of 4 that covers just that type.
Bytes noWave() {
    Bytes b;
    appendText(b, "RIFF");
    appendLE(b, 4, 4);
    appendText(b, "AVI ");
    return b;
}

// After a whole format chunk, the data tag is followed by only 2 of its 4 size bytes, so the size
// cannot be read.
Bytes endsInsideDataHeader() {
    Bytes b = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}});
    appendText(b, "data");
    appendLE(b, 7, 2);
    return b;
}

// Only two bytes of the next 4-byte tag are present.
Bytes incompleteTag() {
    Bytes b = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}});
    appendText(b, "da");
    return b;
}

// A LIST chunk declares 1000 bytes but only 4 follow, so the chunk runs past the end of the file.
Bytes chunkBeyondEnd() {
    Bytes b = riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}});
    appendText(b, "LIST");
    appendLE(b, 1000, 4);
    appendText(b, "abcd");
    return b;
}

// In these cases, a chunk's third field says whether an odd body is padded and its fourth sets the
// declared size. 0xFFFFFFF0 is too big for the file, whereas 0xFFFFFFFF elsewhere counts as
// unknown. The block align must equal channels times bytes per sample; for example, 2 channels of
// 16 bits need 4, and the reason says "channel" for one.
std::vector<HeaderCase> headerCases() {
    return {
        {"NotWave", noWave(), "RIFF file is not WAVE format"},
        {"ShortFormat", riffWave({{"fmt ", Bytes(14, 0)}, {"data", {}}}), "unexpectedly short format chunk"},
        {"ExtensibleUnknownSubformat", riffWave({{"fmt ", extensibleBody(0x0092, 2, 16)}, {"data", {}}}),
         "only PCM and float WAV formats are supported by this reader"},
        {"ExtensibleWithoutSubformat", riffWave({{"fmt ", fmtBody(0xFFFE, 2, 44100, 16)}, {"data", {}}}),
         "only PCM and float WAV formats are supported by this reader"},
        {"ExtensibleOtherGuid", riffWave({{"fmt ", extensibleBody(1, 2, 16, 0x11)}, {"data", {}}}),
         "only PCM and float WAV formats are supported by this reader"},
        {"RateZero", riffWave({{"fmt ", fmtBody(1, 2, 0, 16)}, {"data", Bytes(8, 0)}}),
         "the format chunk gives a sample rate of 0"},
        {"NoChannels", riffWave({{"fmt ", fmtBody(1, 0, 8000, 16)}, {"data", Bytes(8, 0)}}),
         "the format chunk gives no channels"},
        {"BlockAlignWrong", riffWave({{"fmt ", fmtBody(1, 2, 8000, 16, 2)}, {"data", Bytes(8, 0)}}),
         "the block align 2 is not 2 channels of 2 bytes"},
        {"MonoBlockAlignWrong", riffWave({{"fmt ", fmtBody(1, 1, 8000, 16, 4)}, {"data", Bytes(8, 0)}}),
         "the block align 4 is not 1 channel of 2 bytes"},
        {"ManyChannelsOldAlign", riffWave({{"fmt ", fmtBody(1, 65535, 8000, 16, 4)}, {"data", Bytes(8, 0)}}),
         "the block align 4 is not 65535 channels of 2 bytes"},
        {"DataPastTheEnd", riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", Bytes(8, 0), true, 0xFFFFFFF0}}),
         "the data chunk runs past the end of the file"},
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

// Each fault must surface as the constructor's exception with exactly the expected text.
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

// The buffer is two samples longer than expected and filled with 99, and more frames are requested
// than exist, so the returned count must stop at the end of the data; the file is mono, so frames
// and samples match.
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

// 8-bit is unsigned around 0x80 over 128, and 16- and 24-bit are signed little-endian over 32768
// and 8388608. So each most negative value is exactly -1, and each maximum falls one step short of
// 1. Float is returned unclamped, as -1.5 shows, and 0x4000 under the float code reads as PCM
// 16384/32768 = 0.5.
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

// An extensible file with a PCM or float subformat reads exactly as the
// plain file with the same samples.
TEST(WavRead, ExtensibleReadsAsThePlainFormat) {
    // The 24-bit data is 12 bytes, two stereo frames of 6 bytes; the 16-bit and float data are one
    // stereo frame each.
    struct Case {
        uint32_t code;
        uint16_t bits;
        Bytes data;
    } cases[] = {{1, 24, bytesOf({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x10, 0x20, 0x30})},
                 {1, 16, bytesOf({0x00, 0x80, 0xFF, 0x7F})},
                 {3, 32, bytesOf({0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xC0, 0xBF})}};
    for (const Case &c : cases) {
        AudioTempDir dir;
        writeFile(dir.file("x.wav"), riffWave({{"fmt ", extensibleBody(c.code, 2, c.bits)}, {"data", c.data}}));
        // The plain file uses the subformat code as its format code, with the same channels, rate,
        // depth and data.
        writeFile(dir.file("p.wav"), wavFile(static_cast<uint16_t>(c.code), 2, 8000, c.bits, c.data));
        SimpleWavFileReadStream extensible(dir.file("x.wav")), plain(dir.file("p.wav"));
        EXPECT_EQ(extensible.getChannelCount(), 2u);
        EXPECT_EQ(extensible.getEstimatedFrameCount(), plain.getEstimatedFrameCount());
        EXPECT_EQ(readAllFrames(extensible), readAllFrames(plain)) << c.bits;
    }
}

// What ffmpeg writes for 24-bit output is the extensible form; it reads as
// the plain 24-bit file with the same sample bytes, and as its 16-bit source.
TEST(WavRead, FfmpegExtensible24BitReadsAsThePlainForm) {
    AudioTempDir dir;
    const std::string x = dir.file("x.wav"), y = dir.file("y.wav"), plain = dir.file("p.wav");
    // 1000 stereo frames at 16 bits form the source for the ffmpeg conversion.
    writeFile(x, wavFile(1, 2, 8000, 16, pcm16(sineFrames(2, 1000, 8000, 440))));
    ASSERT_TRUE(runFfmpeg({"-i", x, "-c:a", "pcm_s24le", y}));
    const Bytes written = readFile(y);
    ASSERT_GT(written.size(), 44u);
    // Bytes 20 and 21 hold the format code; 0xFFFE confirms that ffmpeg wrote the extensible form.
    EXPECT_EQ(written[20] | (written[21] << 8), 0xFFFE);
    const std::string text(written.begin(), written.end());
    // The search starts at 12, past the RIFF header, and takes the first "data" after it as the
    // data chunk's tag.
    const size_t data = text.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    // The 4 little-endian bytes after the tag give the data size; the top byte is widened first,
    // so shifting it by 24 stays unsigned.
    const uint32_t size = written[data + 4] | (written[data + 5] << 8) | (written[data + 6] << 16) |
                          (static_cast<uint32_t>(written[data + 7]) << 24);
    // The declared data must fit within the file before its bytes are copied.
    ASSERT_LE(data + 8 + size, written.size());
    writeFile(plain, wavFile(1, 2, 8000, 24, Bytes(written.begin() + ptrdiff_t(data + 8),
                                                    written.begin() + ptrdiff_t(data + 8 + size))));
    SimpleWavFileReadStream extensible(y), plainForm(plain), source(x);
    const std::vector<float> frames = readAllFrames(extensible);
    // 2000 samples are 1000 stereo frames.
    EXPECT_EQ(frames.size(), 2000u);
    EXPECT_EQ(frames, readAllFrames(plainForm));
    // This matches the 16-bit source exactly, because a 16-bit value v widened to 24 bits is
    // v·256, and v·256/8388608 equals v/32768.
    EXPECT_EQ(frames, readAllFrames(source));
}

TEST(WavRead, FloatNaNPassesThrough) {
    AudioTempDir dir;
    std::string path = dir.file("nan.wav");
    // These four bytes form a NaN, and the reader must pass it through rather than clamp it or
    // zero it.
    writeFile(path, wavFile(3, 1, 8000, 32, bytesOf({0x00, 0x00, 0xC0, 0x7F})));
    SimpleWavFileReadStream s(path);
    float out = 0;
    ASSERT_EQ(s.getInterleavedFrames(1, &out), 1u);
    EXPECT_TRUE(std::isnan(out));
}

TEST(WavRead, ReportsDescriptionOfAStereoFile) {
    AudioTempDir dir;
    std::string path = dir.file("d.wav");
    // 40 zero bytes are 10 stereo 16-bit frames of 4 bytes each.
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

// The float that a decoded 16-bit value i gives, matching counting16's samples.
float count(int i) { return static_cast<float>(i) / 32768.0f; }

struct ChunkLayoutCase {
    const char *name;
    std::vector<RiffChunk> chunks;
};

class WavChunkLayouts : public ::testing::TestWithParam<ChunkLayoutCase> {};

// Whatever chunks surround or pad the data, the four counted samples come back in order, and a
// request for 8 frames returns 4.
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

// An odd-sized chunk may come with or without its pad byte, and a format chunk may carry extra
// bytes; the reader must find the data in each layout.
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
    // Values 1 to 10 form the frames (1,2), (3,4) and so on.
    writeFile(path, wavFile(1, 2, 8000, 16, counting16(10)));  // 5 stereo frames
    SimpleWavFileReadStream s(path);
    std::vector<float> out(4);
    // Frame 3 starts at sample index 6, which holds value 7, so two frames give 7 through 10.
    ASSERT_TRUE(s.seek(3));
    ASSERT_EQ(s.getInterleavedFrames(2, out.data()), 2u);
    EXPECT_EQ(out[0], count(7));
    EXPECT_EQ(out[3], count(10));
    ASSERT_TRUE(s.seek(0));
    ASSERT_EQ(s.getInterleavedFrames(1, out.data()), 1u);
    EXPECT_EQ(out[0], count(1));
    // Seeking to the frame count, the end, succeeds and the read then returns nothing; seeking one
    // past it fails.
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
    // The read stops at 3 frames, so the LIST bytes after the data are never returned, and the
    // second read gives 0.
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 3u);
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 0u);
}

TEST(WavRead, UnknownDataSizeReadsToTheEndOfTheFile) {
    AudioTempDir dir;
    std::string path = dir.file("u.wav");
    // A data size of 0xFFFFFFFF counts as unknown, so the estimate comes from the bytes present:
    // 12 bytes are 6 mono frames.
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
    // The empty data chunk declares a size of 0.
    Bytes file = riffWave({{"fmt ", fmtBody(1, 2, 8000, 16)}, {"data", {}}});
    Bytes data = counting16(8);  // 4 stereo frames
    Bytes first = file;
    // 10 bytes are two whole 4-byte frames plus half of a third, the sample of value 5.
    first.insert(first.end(), data.begin(), data.begin() + 10);  // 2.5 frames
    writeFile(path, first);
    SimpleWavFileReadStream s(path);
    // A declared size of 0 gives an estimate of 0 frames even though data follows.
    EXPECT_EQ(s.getEstimatedFrameCount(), 0u);
    std::vector<float> out(8);
    // Only the two whole frames are returned; the 2 trailing bytes stay unread.
    ASSERT_EQ(s.getInterleavedFrames(4, out.data()), 2u);
    {
        std::ofstream f(path, std::ios::binary | std::ios::app);
        // Appends the last 6 bytes, which complete frames 3 and 4.
        f.write(reinterpret_cast<const char *>(data.data() + 10), 6);
    }
    // The read restarts at the partial frame, so it returns values 5 to 8.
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
    // 4 bytes, two mono samples, are present when the stream opens.
    first.insert(first.end(), data.begin(), data.begin() + 4);
    writeFile(path, first);
    SimpleWavFileReadStream s(path);
    // Passes the two timeouts as given; without this call a read does not wait, as the next test
    // shows.
    s.setIncrementalTimeouts(10, 5000);
    std::thread writer([&] {
        // The writer appends after 50 ms, so the read below must already be waiting when the data
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream f(path, std::ios::binary | std::ios::app);
        // Adds the 8 remaining bytes, samples 3 to 6.
        f.write(reinterpret_cast<const char *>(data.data() + 4), 8);
    });
    std::vector<float> out(6);
    uint64_t got = s.getInterleavedFrames(6, out.data());
    writer.join();
    // All 6 requested frames arrive: 2 at once and 4 after the wait.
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
    // With no timeouts set, the 3 present frames come back at once, and a later read gives 0
    // rather than blocking.
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 3u);
    EXPECT_EQ(s.getInterleavedFrames(10, out.data()), 0u);
}

TEST(WavRead, FactoryReadsAPathWithoutExtensionAsWav) {
    AudioTempDir dir;
    std::string path = dir.file("song");
    writeFile(path, wavFile(1, 1, 8000, 16, counting16(2)));
    // A path with no extension is read as WAV.
    auto s = kestrum::AudioReadStreamFactory::createReadStream(path);
    ASSERT_NE(dynamic_cast<SimpleWavFileReadStream *>(s.get()), nullptr);
    EXPECT_EQ(s->getEstimatedFrameCount(), 2u);
}

// Only regular files are opened: a FIFO would block the open until a writer
// came, so it, a folder and a device are refused at once, whatever the
// extension names (a folder with the system's reason).
TEST(WavRead, FactoryRefusesAnythingButARegularFile) {
    AudioTempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("f.wav").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("d.mp3").c_str(), 0700), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {{dir.file("f.wav"), ""}, {dir.file("d.mp3"), ": SysErr: Is a directory [isdir]"}, {"/dev/null", ""}};
    for (const auto &c : cases) {
        // Stays "(opened)" if the factory does not throw, so the comparison then fails showing
        // that text.
        std::string failure = "(opened)";
        try {
            kestrum::AudioReadStreamFactory::createReadStream(c.path);
        } catch (const std::exception &e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "Failed to read file \"" + c.path + "\"" + c.reason);
    }
}

}  // namespace
