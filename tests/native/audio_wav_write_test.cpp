/*
 * Tests SimpleWavFileWriteStream: the 44-byte 24-bit PCM header it writes, the bytes each sample
 * becomes (including clamping and NaN), and buffering until more than 4096 frames are held. It
 * also checks that the header sizes stay 0 until the writer is destroyed, that a written file
 * reads back through the reader, and the open failures for links, missing folders and a full
 * device. Tests destroy the writer in an inner scope, then read the file with readFile and inspect
 * fields with le16 and le32.
 */
#include "native/NativeExceptions.h"
#include "native/audio/AudioWriteStreamFactory.h"
#include "native/audio/SimpleWavFileReadStream.h"
#include "native/audio/SimpleWavFileWriteStream.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using kestrum::AudioWriteStream;
using kestrum::SimpleWavFileWriteStream;

namespace {

// Reads a little-endian 32-bit field at byte offset at; the top byte is widened first, so the
// shift stays unsigned.
uint32_t le32(const Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST(WavWrite, EmptyStereoFileHasTheHeaderOnly) {
    AudioTempDir dir;
    std::string path = dir.file("e.wav");
    { SimpleWavFileWriteStream w({path, 2, 44100}); }
    Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // 36 is the 44-byte file less the 8 bytes of the RIFF tag and size.
    EXPECT_EQ(le32(b, 4), 36u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u);
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 44100u);
    // The byte rate and block align use 6 bytes per frame: 2 channels of 3-byte samples.
    EXPECT_EQ(le32(b, 28), 6u * 44100u);
    EXPECT_EQ(le16(b, 32), 6u);
    EXPECT_EQ(le16(b, 34), 24u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 0u);
}

struct SampleBytesCase {
    float x;
    uint8_t b0, b1, b2;
};

class WavWriteSampleBytes : public ::testing::TestWithParam<SampleBytesCase> {};

TEST_P(WavWriteSampleBytes, AreTheUpper24BitsOfTheScaledValue) {
    AudioTempDir dir;
    std::string path = dir.file("s.wav");
    {
        SimpleWavFileWriteStream w({path, 1, 8000});
        float x = GetParam().x;
        w.putInterleavedFrames(1, &x);
    }
    Bytes b = readFile(path);
    // One mono sample adds 3 bytes to the 44-byte header, so the RIFF size is 39 and the data size
    // 3.
    ASSERT_EQ(b.size(), 47u);
    EXPECT_EQ(b[44], GetParam().b0);
    EXPECT_EQ(b[45], GetParam().b1);
    EXPECT_EQ(b[46], GetParam().b2);
    EXPECT_EQ(le32(b, 4), 39u);
    EXPECT_EQ(le32(b, 40), 3u);
}

constexpr float inf = std::numeric_limits<float>::infinity();

// Values past ±1 and the infinities clamp to 7FFFFF or 800000, and NaN writes 0. 0.5 gives 3FFFFF,
// not 400000, and -1e-9 gives FFFFFF (a value of -1), while -1e-10 gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, WavWriteSampleBytes,
                         ::testing::Values(SampleBytesCase{1.0f, 0xFF, 0xFF, 0x7F}, SampleBytesCase{-1.0f, 0x00, 0x00, 0x80},
                                           SampleBytesCase{0.5f, 0xFF, 0xFF, 0x3F}, SampleBytesCase{-0.5f, 0x00, 0x00, 0xC0},
                                           SampleBytesCase{0.0f, 0x00, 0x00, 0x00}, SampleBytesCase{-1e-9f, 0xFF, 0xFF, 0xFF},
                                           SampleBytesCase{-1e-10f, 0x00, 0x00, 0x00}, SampleBytesCase{2.5f, 0xFF, 0xFF, 0x7F},
                                           SampleBytesCase{inf, 0xFF, 0xFF, 0x7F}, SampleBytesCase{-inf, 0x00, 0x00, 0x80},
                                           SampleBytesCase{std::numeric_limits<float>::quiet_NaN(), 0x00, 0x00, 0x00}));

uint64_t fileSize(const std::string &path) { return std::filesystem::file_size(path); }

TEST(WavWrite, FlushesByItselfAfterMoreThan4096Frames) {
    AudioTempDir dir;
    std::string path = dir.file("f.wav");
    SimpleWavFileWriteStream w({path, 1, 8000});
    std::vector<float> block(4096, 0.25f);
    w.putInterleavedFrames(4096, block.data());
    EXPECT_EQ(fileSize(path), 44u);  // exactly 4096 frames: still buffered
    w.putInterleavedFrames(1, block.data());
    // The 4097th frame makes the writer write out all 4097 buffered frames at 3 bytes each.
    EXPECT_EQ(fileSize(path), 44u + 3u * 4097u);
    w.putInterleavedFrames(2, block.data());
    // These two frames stay buffered until the explicit flush.
    EXPECT_EQ(fileSize(path), 44u + 3u * 4097u);
    w.flush();
    EXPECT_EQ(fileSize(path), 44u + 3u * 4099u);
    // Until the writer is destroyed the size fields stay 0.
    Bytes b = readFile(path);
    EXPECT_EQ(le32(b, 4), 0u);
    EXPECT_EQ(le32(b, 40), 0u);
}

TEST(WavWrite, ZeroChannelsCountFramesButWriteNoBytes) {
    AudioTempDir dir;
    std::string path = dir.file("z.wav");
    {
        SimpleWavFileWriteStream w({path, 0, 8000});
        float x = 0.5f;
        // The three frames are counted, but with no channels they yield no bytes, leaving only the
        // header with a byte rate and block align of 0.
        w.putInterleavedFrames(3, &x);
    }
    Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le16(b, 22), 0u);
    EXPECT_EQ(le32(b, 28), 0u);
    EXPECT_EQ(le16(b, 32), 0u);
}

TEST(WavWrite, WrittenFileReadsBackThroughTheReader) {
    AudioTempDir dir;
    std::string path = dir.file("r.wav");
    std::vector<float> frames = sineFrames(2, 1000, 8000, 440);
    {
        SimpleWavFileWriteStream w({path, 2, 8000});
        w.putInterleavedFrames(1000, frames.data());
    }
    kestrum::SimpleWavFileReadStream r(path);
    ASSERT_EQ(r.getEstimatedFrameCount(), 1000u);
    std::vector<float> back(2000);
    ASSERT_EQ(r.getInterleavedFrames(1000, back.data()), 1000u);
    // The tolerance is one 24-bit step, 1/8388608.
    for (size_t i = 0; i < back.size(); ++i) ASSERT_NEAR(back[i], frames[i], 1.0 / 8388608.0) << i;
}

// A file that exists (as a decode cache made by the temporary-name layer) is
// written in place: same inode, same mode.
TEST(WavWrite, ExistingFileIsTruncatedInPlace) {
    AudioTempDir dir;
    std::string path = dir.file("cache.wav");
    // 100 bytes with mode 0600 play the part of the existing cache file.
    writeFile(path, Bytes(100, 7));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    { SimpleWavFileWriteStream w({path, 1, 8000}); }
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode and mode show that the file was truncated rather than replaced, and its size
    // drops to the 44-byte header.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(after.st_size, 44);
}

TEST(WavWrite, SymbolicLinkAtThePathIsRefused) {
    AudioTempDir dir;
    std::string target = dir.file("target");
    writeFile(target, Bytes(10, 1));
    std::string path = dir.file("link.wav");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // The link is refused with the system's loop error, and the target's 10 bytes are left as they
    // were.
    EXPECT_EQ(failureOf<SimpleWavFileWriteStream>(AudioWriteStream::Target{path, 1, 8000}),
              "Failed to write file \"" + path + "\": SysErr: Too many levels of symbolic links [loop]");
    EXPECT_EQ(readFile(target).size(), 10u);
}

// The text names the file, so its folder, and the system's reason, the
// folder's fault more often than not.
TEST(WavWrite, UncreatableFileFailsWithItsTextAndTheReason) {
    AudioTempDir dir;
    writeFile(dir.file("plain"), Bytes(1, 1));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("no/such/folder.wav"), "No such file or directory [noent]"},
        {dir.file("plain/folder.wav"), "Not a directory [notdir]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failureOf<SimpleWavFileWriteStream>(AudioWriteStream::Target{c.path, 1, 8000}),
                  "Failed to write file \"" + c.path + "\": SysErr: " + c.reason);
}

// /dev/full accepts the open and fails every write with "No space left on
// device", as a full disk does; the failure says so.
TEST(WavWrite, FullDeviceFailsAtTheHeader) {
    // Skips the test where /dev/full is absent or not writable.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
    // Writing the header fails inside the constructor, so the error surfaces before any frames are
    // put.
    EXPECT_EQ(failureOf<SimpleWavFileWriteStream>(AudioWriteStream::Target{"/dev/full", 1, 8000}),
              "Failed to write file \"/dev/full\": SysErr: No space left on device [nospc]");
}

}  // namespace
