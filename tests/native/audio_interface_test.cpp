/*
 * Exercises the C interface for reading and writing audio streams with GoogleTest. Each test makes
 * a real file in a temporary folder with the fixture helpers, opens it through a ksar_ (read) or
 * ksaw_ (write) handle, and checks the values and error text the handle reports. A read handle
 * comes from ksar_create_read_stream or its _at_rate form. It is read with
 * ksar_read_interleaved_frames into the caller's array of doubles and released with
 * ksar_delete_read_stream. Write handles follow the same create, write, flush, delete order. A
 * failed open still gives a handle carrying the error text, and two tests also call the C++
 * factory directly to compare its thrown and returned failures.
 */
#include "native/ks_native.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "tests/support/PermissionsBind.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

// Passes the path as a pointer plus a byte length rather than a NUL-terminated string, so a path
// holding an embedded NUL reaches the library whole.
ReadStreamHandle *openRead(const std::string &path) { return ksar_create_read_stream(path.data(), static_cast<int64_t>(path.size())); }

// Same pointer-and-length form for the write side; channels and rate describe the interleaved
// frames that will later be written.
WriteStreamHandle *openWrite(const std::string &path, uint64_t channels, uint64_t rate) {
    return ksaw_create_write_stream(path.data(), static_cast<int64_t>(path.size()), channels, rate);
}

// Maps a null error text to "(null)" so EXPECT_EQ can compare it with a std::string and print it
// when the check fails.
std::string text(const char *t) { return t ? t : "(null)"; }

// Copies a list of C strings that ends with a null pointer; the caller still owns the list and
// must free it with the matching function.
std::vector<std::string> listOf(char **list) {
    std::vector<std::string> out;
    for (char **p = list; *p; ++p) out.emplace_back(*p);
    return out;
}

// A 16-bit WAV of frames stereo frames whose samples count 1, 2, 3, ...
std::string countingWav(const AudioTempDir &dir, int frames, uint32_t rate = 44100) {
    Bytes data;
    // Sample i is i modulo 32768, so below 16384 frames nothing wraps and value k reads back as k
    // / 32768.0. For example, frames = 5 gives samples 1..10, with odd values on the left channel
    // and even values on the right.
    for (int i = 1; i <= 2 * frames; ++i) appendLE(data, static_cast<uint16_t>(i % 32768), 2);
    // The name is fixed, so a second call in the same folder overwrites the first file.
    std::string path = dir.file("counting.wav");
    writeFile(path, wavFile(1, 2, rate, 16, data));
    return path;
}

TEST(ReadStreamInterface, ListsTheReadableExtensionsInOrder) {
    // The expected list is lowercase and sorted, and it is compared as a whole, so adding or
    // reordering an extension changes this test.
    char **list = ksar_get_supported_file_extensions();
    EXPECT_EQ(listOf(list), (std::vector<std::string>{"aif", "aiff", "au", "avi", "caf", "m4a", "m4b", "m4p", "m4v",
                                                      "mov", "mp3", "mp4", "opus", "wav"}));
    ksar_free_supported_file_extensions(list);
}

// One path and whether the reader and the writer should each accept it by its extension.
struct ExtensionCase {
    const char *path;
    bool readable;
    bool writable;
};

class ExtensionSupport : public ::testing::TestWithParam<ExtensionCase> {};

// The cases show that matching ignores case (a.WAV, x.M4A). A bare "wav" with no dot is refused,
// and a dot inside a folder name (a.b/track) does not make an extension.
TEST_P(ExtensionSupport, FollowsTheTextAfterTheLastDot) {
    std::string p = GetParam().path;
    // The length is passed explicitly, as with the open functions, so the check never relies on a
    // terminating NUL.
    EXPECT_EQ(ksar_is_extension_supported_for(p.data(), static_cast<int64_t>(p.size())), GetParam().readable);
    EXPECT_EQ(ksaw_is_extension_supported_for(p.data(), static_cast<int64_t>(p.size())), GetParam().writable);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtensionSupport,
                         ::testing::Values(ExtensionCase{"a.WAV", true, true}, ExtensionCase{"a.Opus", true, true},
                                           ExtensionCase{"song", false, false}, ExtensionCase{"wav", false, false},
                                           ExtensionCase{"x.mp3", true, false}, ExtensionCase{"x.M4A", true, true},
                                           ExtensionCase{"a.b/track", false, false}, ExtensionCase{"a.flac", false, false},
                                           ExtensionCase{"a.ogg", false, false}));

// The name becomes the test's suffix, the path may contain a NUL byte, and the text is the exact
// error message expected.
struct OpenFailureCase {
    const char *name;
    std::string path;
    std::string text;
};

class ReadStreamOpenFailures : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(ReadStreamOpenFailures, LeaveTheTextAndNoStream) {
    const std::string &p = GetParam().path;
    // The handle is non-null even when the open fails; every query on it then reports zero, false
    // or null instead of failing.
    ReadStreamHandle *h = ksar_create_read_stream(p.data(), static_cast<int64_t>(p.size()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(text(ksar_get_read_stream_error_text(h)), GetParam().text);
    EXPECT_EQ(ksar_get_channel_count(h), 0u);
    EXPECT_EQ(ksar_get_source_sample_rate(h), 0u);
    EXPECT_EQ(ksar_get_retrieval_sample_rate(h), 0u);
    EXPECT_EQ(ksar_get_estimated_frame_count(h), 0u);
    EXPECT_FALSE(ksar_is_seekable(h));
    EXPECT_FALSE(ksar_seek(h, 0));
    EXPECT_EQ(ksar_get_track_name(h), nullptr);
    EXPECT_EQ(ksar_get_artist_name(h), nullptr);
    // Filled with 7 so that a read which writes nothing can be told apart from one that writes
    // zeros.
    double out[4] = {7, 7, 7, 7};
    // A read on a failed handle returns 0 and leaves out[0] at its marker value.
    EXPECT_EQ(ksar_read_interleaved_frames(h, 2, out), 0u);
    EXPECT_EQ(out[0], 7);
    ksar_delete_read_stream(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStreamOpenFailures,
    ::testing::Values(OpenFailureCase{"Missing", "/nonexistent.wav", "File \"/nonexistent.wav\" not found"},
                      OpenFailureCase{"MissingMp3", "/nonexistent.mp3", "File \"/nonexistent.mp3\" not found"},
                      OpenFailureCase{"MissingOpus", "/nonexistent.opus", "File \"/nonexistent.opus\" not found"},
                      OpenFailureCase{"MissingNoExtension", "/nonexistent", "File \"/nonexistent\" not found"},
                      OpenFailureCase{"BelowAFile", "/dev/null/a.wav", "File \"/dev/null/a.wav\" not found"},
                      OpenFailureCase{"MissingFlac", "/nonexistent.flac", "Unknown file type for file \"/nonexistent.flac\""},
                      OpenFailureCase{"Flac", "a.flac", "Unknown file type for file \"a.flac\""},
                      OpenFailureCase{"DotInFolder", "/tmp/a.b/c", "Unknown file type for file \"/tmp/a.b/c\""},
                      OpenFailureCase{"NulByte", std::string("/tmp/a\0b.wav", 12), "File \"/tmp/a\\0b.wav\" not found"}),
    [](const auto &info) { return std::string(info.param.name); });

// The refusals found before a reader is built: thrown by createReadStream,
// returned by openReadStream as a failure of the same kind and text.
TEST(ReadStreamFactory, RefusalsAreThrownOrReturnedWithOneKindAndText) {
    AudioTempDir dir;
    struct Case {
        std::string path;
        kestrum::FailureKind kind;
        std::string text;
    };
    // A symbolic link to a file that is never created: the name exists, but opening through it
    // fails with no such file, which the factory reports as a read failure rather than as not
    // found.
    const std::string dangling = dir.file("dangling.wav");
    ASSERT_EQ(::symlink(dir.file("nowhere.wav").c_str(), dangling.c_str()), 0);
    // A directory and a dangling link each carry the system reason in the text, while /dev/null is
    // refused with no reason appended.
    const Case cases[] = {
        {"/nonexistent.mp3", kestrum::FailureKind::FileNotFound, "File \"/nonexistent.mp3\" not found"},
        {std::string("/a\0b.wav", 8), kestrum::FailureKind::FileNotFound, "File \"/a\\0b.wav\" not found"},
        {dir.path(), kestrum::FailureKind::FileReadFailed,
         "Failed to read file \"" + dir.path() + "\": SysErr: Is a directory [isdir]"},
        {dangling, kestrum::FailureKind::FileReadFailed,
         "Failed to read file \"" + dangling + "\": SysErr: No such file or directory [noent]"},
        {"/dev/null", kestrum::FailureKind::FileReadFailed, "Failed to read file \"/dev/null\""},
        {"/nonexistent.flac", kestrum::FailureKind::UnknownFileType,
         "Unknown file type for file \"/nonexistent.flac\""},
    };
    // Each path goes through both entry points, and the two must agree on the kind and on the
    // exact text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // The returned stream is discarded; reaching the next line means nothing was thrown,
            // which counts as a failure.
            kestrum::AudioReadStreamFactory::createReadStream(c.path);
            ADD_FAILURE() << "nothing thrown";
        } catch (const kestrum::NativeException &e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.what(), c.text);
        }
        // openReadStream returns a value that tests false on failure and exposes kind() and
        // error(); on success it dereferences to a stream pointer.
        const auto opening = kestrum::AudioReadStreamFactory::openReadStream(c.path);
        ASSERT_FALSE(opening);
        EXPECT_EQ(opening.kind(), c.kind);
        EXPECT_EQ(opening.error(), c.text);
    }
    // A readable file as a control, so the test also proves that openReadStream succeeds when it
    // should.
    const std::string good = countingWav(dir, 3);
    const auto opening = kestrum::AudioReadStreamFactory::openReadStream(good);
    ASSERT_TRUE(opening);
    ASSERT_NE(*opening, nullptr);
    EXPECT_EQ((*opening)->getChannelCount(), 2u);
}

// A file that is there but that its permissions keep from being read says
// so and why, whichever reader its extension chooses (each used to word it
// its own way: not found, or an invalid format).
TEST(ReadStreamFactory, AFileThatCannotBeReadSaysWhy) {
    AudioTempDir dir;
    const PermissionsBind bind;
    // Mode bits may not stop reads in this folder, for instance when running with elevated rights;
    // the helper reports whether they do, and the test is skipped if not.
    if (!PermissionsBind::bindsIn(dir.path())) GTEST_SKIP() << "permission bits cannot be made to bind here";
    // Each name selects a different reader, or none for the last, yet every file holds the same
    // WAV data; the message must be identical for all four.
    for (const char *name : {"locked.wav", "locked.mp3", "locked.opus", "locked"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        writeFile(path, wavFile(1, 1, 8000, 16, pcm16({0.0f, 0.5f})));
        ::chmod(path.c_str(), 0);
        const std::string expected = "Failed to read file \"" + path + "\": SysErr: Permission denied [acces]";
        const auto opening = kestrum::AudioReadStreamFactory::openReadStream(path);
        ASSERT_FALSE(opening);
        EXPECT_EQ(opening.kind(), kestrum::FailureKind::FileReadFailed);
        EXPECT_EQ(opening.error(), expected);
        // The C interface must report the same text the factory returned for the same file.
        ReadStreamHandle *h = openRead(path);
        EXPECT_EQ(text(ksar_get_read_stream_error_text(h)), expected);
        ksar_delete_read_stream(h);
    }
}

TEST(ReadStreamInterface, ReadsFramesAsDoublesAndReportsTheEnd) {
    AudioTempDir dir;
    std::string path = countingWav(dir, 5);
    ReadStreamHandle *h = openRead(path);
    // A null error text is how the C interface signals a successful open.
    ASSERT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    EXPECT_EQ(ksar_get_channel_count(h), 2u);
    EXPECT_EQ(ksar_get_source_sample_rate(h), 44100u);
    EXPECT_EQ(ksar_get_retrieval_sample_rate(h), 44100u);
    EXPECT_EQ(ksar_get_estimated_frame_count(h), 5u);
    EXPECT_TRUE(ksar_is_seekable(h));
    EXPECT_TRUE(ksar_has_incremental_support(h));
    // For a WAV without a name the track name is an empty string, not null, and it must be freed
    // with ksar_free_track_name.
    char *track = ksar_get_track_name(h);
    ASSERT_NE(track, nullptr);
    EXPECT_STREQ(track, "");
    ksar_free_track_name(track);

    // Every entry is set to -7 so that the checks can see which entries each read wrote.
    std::vector<double> out(20, -7.0);
    // A zero count reads nothing and writes nothing to the buffer.
    EXPECT_EQ(ksar_read_interleaved_frames(h, 0, out.data()), 0u);
    EXPECT_EQ(out[0], -7.0);
    // Three stereo frames fill six entries with samples 1..6 over 32768; out[6] keeps -7.
    ASSERT_EQ(ksar_read_interleaved_frames(h, 3, out.data()), 3u);
    EXPECT_EQ(out[0], 1.0 / 32768.0);
    EXPECT_EQ(out[5], 6.0 / 32768.0);
    EXPECT_EQ(out[6], -7.0);
    // Two frames are left: the read stops short, with no error text.
    ASSERT_EQ(ksar_read_interleaved_frames(h, 10, out.data()), 2u);
    // The read continues at frame 4, so samples 7..10 land in out[0..3].
    EXPECT_EQ(out[0], 7.0 / 32768.0);
    EXPECT_EQ(out[3], 10.0 / 32768.0);
    EXPECT_EQ(out[4], 5.0 / 32768.0);  // beyond the frames read: left from the read before
    EXPECT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    // At the end a read returns 0 and still records no error; end of file is not a failure.
    EXPECT_EQ(ksar_read_interleaved_frames(h, 10, out.data()), 0u);
    EXPECT_EQ(ksar_get_read_stream_error_text(h), nullptr);

    // Seeking to the frame count itself, 5, is accepted as the end position, while one frame past
    // it is refused.
    EXPECT_TRUE(ksar_seek(h, 5));
    EXPECT_FALSE(ksar_seek(h, 6));
    ksar_delete_read_stream(h);
}

TEST(ReadStreamInterface, NegativeAndOversizedCountsAreRecordedFailures) {
    AudioTempDir dir;
    ReadStreamHandle *h = openRead(countingWav(dir, 5));
    double out[2] = {0, 0};
    // Count checks happen before any reading, and each failure leaves its text on the handle.
    EXPECT_EQ(ksar_read_interleaved_frames(h, -1, out), 0u);
    EXPECT_EQ(text(ksar_get_read_stream_error_text(h)), "Negative frame count passed to ksar_read_interleaved_frames");
    // 2^31 frames for 2 channels is 2^32 doubles, so the count is refused before anything is read
    // and nothing is written to out.
    EXPECT_EQ(ksar_read_interleaved_frames(h, int64_t{1} << 31, out), 0u);
    EXPECT_EQ(text(ksar_get_read_stream_error_text(h)),
              "Frame count 2147483648 for 2 channels is too large for ksar_read_interleaved_frames");
    // The stream is untouched: a later read starts at the first frame, and
    // the recorded text stays.
    ASSERT_EQ(ksar_read_interleaved_frames(h, 1, out), 1u);
    EXPECT_EQ(out[0], 1.0 / 32768.0);
    EXPECT_NE(ksar_get_read_stream_error_text(h), nullptr);
    ksar_delete_read_stream(h);
}

TEST(ReadStreamInterface, ReadFailureNamesTheFault) {
    AudioTempDir dir;
    std::string path = dir.file("growing.wav");
    // Data size 0 (still being written); the retry re-reads the header, which
    // by then has lost its data chunk.
    Bytes data;
    appendLE(data, 1, 2);
    // Starts as a valid mono 8000 Hz file whose header declares an empty data chunk, so the open
    // succeeds.
    writeFile(path, riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", data, true, 0}}));
    ReadStreamHandle *h = openRead(path);
    ASSERT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    // Sets the handle's incremental timeouts to small values so the retry described above happens
    // within the test.
    ksar_set_incremental_timeouts(h, 1, 100);
    // Replaces the file while the handle is still open; the next read re-parses a header that no
    // longer has a data chunk.
    writeFile(path, riffWave({{"fmt ", fmtBody(1, 1, 8000, 16)}}));
    double out[4];
    // The read delivers nothing and records an invalid-format error naming the missing "data" tag.
    EXPECT_EQ(ksar_read_interleaved_frames(h, 4, out), 0u);
    EXPECT_EQ(text(ksar_get_read_stream_error_text(h)),
              "Invalid file format for file \"" + path + "\": end-of-file before expected tag \"data\"");
    ksar_delete_read_stream(h);
}

TEST(ReadStreamInterface, RetrievalRateHalvesTheFrames) {
    AudioTempDir dir;
    std::string path = dir.file("sine.wav");
    const int frames = 44100;
    writeFile(path, wavFile(1, 2, 44100, 16, pcm16(sineFrames(2, frames, 44100, 441))));
    // Half the file's rate, so the stream must convert the audio, and a converting stream cannot
    // seek.
    ReadStreamHandle *h = ksar_create_read_stream_at_rate(path.data(), static_cast<int64_t>(path.size()), 22050);
    ASSERT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    EXPECT_EQ(ksar_get_source_sample_rate(h), 44100u);
    EXPECT_EQ(ksar_get_retrieval_sample_rate(h), 22050u);
    // The estimate scales by the rate ratio: 44100 frames times 22050/44100 is 22050.
    EXPECT_EQ(ksar_get_estimated_frame_count(h), 22050u);
    EXPECT_FALSE(ksar_is_seekable(h));
    EXPECT_FALSE(ksar_seek(h, 0));
    std::vector<double> out(2 * 4096);
    uint64_t total = 0;
    uint64_t got = 0;
    double peak = 0;
    // Reads until a block comes back short or empty: 22050 frames in blocks of 4096 is five full
    // blocks (20480 frames) and one of 1570.
    while ((got = ksar_read_interleaved_frames(h, 4096, out.data())) > 0) {
        for (size_t i = 0; i < 2 * got; ++i) peak = std::max(peak, std::abs(out[i]));
        total += got;
        // A short block marks the end, so the loop stops without making the empty read; the check
        // after the loop makes it.
        if (got < 4096) break;
    }
    EXPECT_EQ(total, 22050u);
    // After the end, a further read returns 0 and sets no error.
    EXPECT_EQ(ksar_read_interleaved_frames(h, 4096, out.data()), 0u);
    EXPECT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    // The tones (441 and 882 Hz) pass the conversion at their amplitude.
    EXPECT_NEAR(peak, 0.5, 0.02);
    ksar_delete_read_stream(h);
}

// Upsampling a long mono file in one read: the read is cut into chunks of at
// most 1000000 frames, and no input is lost, so the output is the input's
// length times the ratio.
TEST(ReadStreamInterface, LongUpsampledReadDeliversTheWholeLength) {
    AudioTempDir dir;
    std::string path = dir.file("long.wav");
    const int frames = 1500000;
    writeFile(path, wavFile(1, 1, 44100, 16, pcm16(sineFrames(1, frames, 44100, 1000))));
    ReadStreamHandle *h = ksar_create_read_stream_at_rate(path.data(), static_cast<int64_t>(path.size()), 48000);
    ASSERT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    // 1500000 times 48000/44100 is about 1632653.06, so the rounded estimate is 1632653.
    const double expected = frames * 48000.0 / 44100.0;
    EXPECT_EQ(ksar_get_estimated_frame_count(h), static_cast<uint64_t>(std::llround(expected)));
    // Room for 2000000 mono frames, more than the 1632653 expected, so a single call can deliver
    // the whole file.
    std::vector<double> out(2000000);
    uint64_t got = ksar_read_interleaved_frames(h, 2000000, out.data());
    // Within one frame of the exact ratio, which shows that no input was dropped between the
    // internal chunks.
    EXPECT_NEAR(static_cast<double>(got), expected, 1.0);
    EXPECT_EQ(ksar_read_interleaved_frames(h, 10, out.data()), 0u);
    EXPECT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    // The tone keeps its amplitude through the middle of the output.
    double peak = 0;
    // A window after the first million output frames, so it lies past the point where the first
    // internal chunk would end.
    for (size_t i = 1000000; i < 1100000; ++i) peak = std::max(peak, std::abs(out[i]));
    EXPECT_NEAR(peak, 0.5, 0.01);
    ksar_delete_read_stream(h);
}

// The frames of a resampled file read in blocks of `block` frames until a
// read comes back short.
std::vector<double> readResampledInBlocks(const std::string &path, uint64_t rate, int64_t channels, int64_t block) {
    ReadStreamHandle *h = ksar_create_read_stream_at_rate(path.data(), static_cast<int64_t>(path.size()), rate);
    // `out` holds one block of interleaved values; only the first got * channels are appended,
    // because a short read leaves the rest of the buffer stale.
    std::vector<double> all, out(static_cast<size_t>(block * channels));
    for (;;) {
        const uint64_t got = ksar_read_interleaved_frames(h, block, out.data());
        all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got * channels));
        // A full block means more may follow, so the loop continues; a length that is an exact
        // multiple of the block thus ends with one more read that returns 0.
        if (got < static_cast<uint64_t>(block)) break;
    }
    // EXPECT works inside a plain function and records its failure against the calling test.
    EXPECT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    ksar_delete_read_stream(h);
    return all;
}

// The filter holds the last input frames back until it is told the input has
// ended. A read whose end needs exactly the file's last input frame learns
// of the end only from the next, empty, block of input: the tail must still
// come out then, not zeros. Whatever the blocks, the frames are those of
// one read past the end.
TEST(ReadStreamInterface, ResampledReadsEndingExactlyAtTheEndGiveTheTail) {
    struct Case {
        uint32_t from;
        int frames;
        uint64_t to;
        int64_t length;  // the frames at the retrieval rate
    };
    // Expected lengths: 88200 frames at 44100 Hz to 24000 Hz is exactly 48000; 88237 gives about
    // 48020.14, taken as 48020; and 50001 at 48000 Hz gives 25000.5, taken as 25000.
    const Case cases[] = {{44100, 88200, 24000, 48000}, {44100, 88237, 24000, 48020}, {48000, 50001, 24000, 25000}};
    AudioTempDir dir;
    for (const Case &c : cases) {
        const std::string path = dir.file("sine" + std::to_string(c.frames) + ".wav");
        writeFile(path, wavFile(1, 2, c.from, 16, pcm16(sineFrames(2, c.frames, c.from, 441.3))));
        // A block twice the expected length returns everything in one short read; that output is
        // the reference for the other block sizes.
        const std::vector<double> whole = readResampledInBlocks(path, c.to, 2, 2 * c.length);
        ASSERT_EQ(int64_t(whole.size()), 2 * c.length) << c.frames;
        double tail = 0;
        // The last 64 values are the last 32 stereo frames, which must carry sound rather than the
        // zeros of a lost tail.
        for (size_t i = whole.size() - 64; i < whole.size(); ++i) tail = std::max(tail, std::abs(whole[i]));
        EXPECT_GT(tail, 0.1) << c.frames << ": the last 32 frames carry the tone";
        // The block sizes include the exact length (a full read, then an empty one), one frame
        // less, a tenth of it, and 997 and 4801, which do not divide any of the lengths.
        for (int64_t block : {c.length, c.length / 10, int64_t{997}, c.length - 1, int64_t{4801}}) {
            const std::vector<double> blocks = readResampledInBlocks(path, c.to, 2, block);
            ASSERT_EQ(blocks.size(), whole.size()) << c.frames << " in blocks of " << block;
            // Exact equality: the output must not depend on how the reads are split into blocks.
            for (size_t i = 0; i < whole.size(); ++i)
                ASSERT_EQ(blocks[i], whole[i]) << c.frames << " in blocks of " << block << ", value " << i;
        }
    }
}

// A header may claim any rate: a short file said to be at 1,040,195,392 Hz
// (found by the audio fuzzer) read at 24 kHz asked for 43,000 input frames
// per output frame, an 11 GB block; the input of a block is bounded, and the
// file gives its few frames times the ratio (none here) and its end.
TEST(ReadStreamInterface, AHugeClaimedRateIsResampledInBoundedBlocks) {
    AudioTempDir dir;
    std::string path = dir.file("huge-rate.wav");
    // 1000 frames under a header rate of 1040195392 Hz, read at 24000 Hz, give 1000 × 24000 /
    // 1040195392 ≈ 0.023 frames, so no output is expected.
    writeFile(path, wavFile(1, 1, 1040195392, 16, pcm16(sineFrames(1, 1000, 8000, 440))));
    ReadStreamHandle *h = ksar_create_read_stream_at_rate(path.data(), static_cast<int64_t>(path.size()), 24000);
    ASSERT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    EXPECT_EQ(ksar_get_source_sample_rate(h), 1040195392u);
    std::vector<double> out(1000000);
    // One large request returns 0 with no error and does not allocate input for the full ratio.
    EXPECT_EQ(ksar_read_interleaved_frames(h, 1000000, out.data()), 0u);
    EXPECT_EQ(ksar_get_read_stream_error_text(h), nullptr);
    ksar_delete_read_stream(h);
}

TEST(ReadStreamInterface, RetrievalRateAboveTheLimitIsClamped) {
    AudioTempDir dir;
    std::string path = countingWav(dir, 5);
    ReadStreamHandle *h = ksar_create_read_stream_at_rate(path.data(), static_cast<int64_t>(path.size()), 2000000);
    // A requested rate of 2000000 is lowered to 1536000.
    EXPECT_EQ(ksar_get_retrieval_sample_rate(h), 1536000u);
    ksar_delete_read_stream(h);
    // A retrieval rate equal to the file's reads directly and stays seekable.
    h = ksar_create_read_stream_at_rate(path.data(), static_cast<int64_t>(path.size()), 44100);
    EXPECT_TRUE(ksar_is_seekable(h));
    // After seeking to frame 2, the next frame holds samples 5 and 6, so out[0] is 5/32768.
    EXPECT_TRUE(ksar_seek(h, 2));
    double out[2];
    ASSERT_EQ(ksar_read_interleaved_frames(h, 1, out), 1u);
    EXPECT_EQ(out[0], 5.0 / 32768.0);
    ksar_delete_read_stream(h);
}

TEST(WriteStreamInterface, ListsExtensionsAndDefaults) {
    char **list = ksaw_get_supported_file_extensions();
    // Writable extensions are a subset of the readable ones; mp3, for example, can be read but not
    // written.
    EXPECT_EQ(listOf(list), (std::vector<std::string>{"m4a", "opus", "wav"}));
    ksaw_free_supported_file_extensions(list);
    // Each returned string belongs to the caller and is released with ksaw_free_extension.
    char *wav = ksaw_get_default_uncompressed_extension();
    char *lossy = ksaw_get_default_lossy_extension();
    EXPECT_STREQ(wav, "wav");
    EXPECT_STREQ(lossy, "m4a");
    ksaw_free_extension(wav);
    ksaw_free_extension(lossy);
}

class WriteStreamCreateFailures : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(WriteStreamCreateFailures, LeaveTheText) {
    const std::string &p = GetParam().path;
    // Two channels at 44100 Hz; creation may fail, and the handle is used and deleted either way.
    WriteStreamHandle *h = ksaw_create_write_stream(p.data(), static_cast<int64_t>(p.size()), 2, 44100);
    EXPECT_EQ(text(ksaw_get_write_stream_error_text(h)), GetParam().text);
    EXPECT_EQ(text(ksar_get_read_stream_error_text(h)), GetParam().text);
    double frames[2] = {0, 0};
    // Writing and flushing on a handle that failed at creation must leave the creation error text
    // unchanged.
    ksaw_write_interleaved_frames(h, 1, frames);
    ksaw_flush(h);
    EXPECT_EQ(text(ksaw_get_write_stream_error_text(h)), GetParam().text);
    ksaw_delete_write_stream(h);
}

// mp3 and ogg have no writer, so their text is the unknown-type one. The NUL path fails with no
// system reason, and a missing folder reports noent.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteStreamCreateFailures,
    ::testing::Values(OpenFailureCase{"Mp3", "/tmp/x.mp3", "Unknown file type for file \"/tmp/x.mp3\""},
                      OpenFailureCase{"Ogg", "/tmp/x.ogg", "Unknown file type for file \"/tmp/x.ogg\""},
                      OpenFailureCase{"DotInFolder", "/tmp/a.b/c", "Unknown file type for file \"/tmp/a.b/c\""},
                      OpenFailureCase{"NulByte", std::string("/tmp/a\0b.wav", 12), "Failed to write file \"/tmp/a\\0b.wav\""},
                      OpenFailureCase{"NoFolder", "/nonexistent/folder/x.wav",
                                      "Failed to write file \"/nonexistent/folder/x.wav\": SysErr: No such file or "
                                      "directory [noent]"}),
    [](const auto &info) { return std::string(info.param.name); });

// A file name and whether the writer chosen for it should produce a RIFF (WAV) file.
struct WriterChoiceCase {
    const char *name;
    const char *file;
    bool isWav;
};

class WriterChoice : public ::testing::TestWithParam<WriterChoiceCase> {};

// The WAV writer is known by its header; the others write Ogg or MPEG-4.
TEST_P(WriterChoice, FollowsTheExtension) {
    AudioTempDir dir;
    std::string path = dir.file(GetParam().file);
    WriteStreamHandle *h = openWrite(path, 1, 48000);
    ASSERT_EQ(ksaw_get_write_stream_error_text(h), nullptr);
    // 4800 mono frames of silence, a tenth of a second at 48000 Hz.
    std::vector<double> silence(4800, 0.0);
    ksaw_write_interleaved_frames(h, 4800, silence.data());
    EXPECT_EQ(ksaw_get_write_stream_error_text(h), nullptr);
    // Deleting the handle is what completes the file, and only afterwards are its bytes read back.
    ksaw_delete_write_stream(h);
    Bytes b = readFile(path);
    ASSERT_GE(b.size(), 4u);
    // The cases expect a.WAV, a name with no dot and a.backup all to get the WAV writer, while m4a
    // and opus do not.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4) == "RIFF", GetParam().isWav);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterChoice,
                         ::testing::Values(WriterChoiceCase{"UpperWav", "a.WAV", true},
                                           WriterChoiceCase{"NoDot", "cache", true},
                                           WriterChoiceCase{"LongExtension", "a.backup", true},
                                           WriterChoiceCase{"UpperM4a", "a.M4A", false},
                                           WriterChoiceCase{"Opus", "a.opus", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WriteStreamInterface, WritesDoublesThatReadBack) {
    AudioTempDir dir;
    std::string path = dir.file("out.wav");
    WriteStreamHandle *w = openWrite(path, 2, 44100);
    ASSERT_EQ(ksaw_get_write_stream_error_text(w), nullptr);
    const double frames[6] = {0.5, -0.5, 0.25, -0.25, 1.0, -1.0};
    // A zero count writes nothing; then three frames and the first two again, five frames in all.
    ksaw_write_interleaved_frames(w, 0, frames);
    ksaw_write_interleaved_frames(w, 3, frames);
    ksaw_write_interleaved_frames(w, 2, frames);
    ksaw_flush(w);
    EXPECT_EQ(ksaw_get_write_stream_error_text(w), nullptr);
    // The negative count comes after the flush; it records an error without affecting the five
    // frames already written.
    ksaw_write_interleaved_frames(w, -1, frames);
    EXPECT_EQ(text(ksaw_get_write_stream_error_text(w)), "Negative frame count passed to ksaw_write_interleaved_frames");
    ksaw_delete_write_stream(w);

    ReadStreamHandle *r = openRead(path);
    ASSERT_EQ(ksar_get_read_stream_error_text(r), nullptr);
    // The file reads back with exactly the five frames written, so the zero-count and
    // negative-count calls added none.
    EXPECT_EQ(ksar_get_estimated_frame_count(r), 5u);
    std::vector<double> back(10);
    ASSERT_EQ(ksar_read_interleaved_frames(r, 5, back.data()), 5u);
    const double expected[10] = {0.5, -0.5, 0.25, -0.25, 1.0, -1.0, 0.5, -0.5, 0.25, -0.25};
    // The tolerance 1/8388608 is 2^-23, one step of a signed 24-bit sample; both 1.0 and -1.0 must
    // come back within it.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(back[i], expected[i], 1.0 / 8388608.0) << i;
    ksar_delete_read_stream(r);
}

// A file size limit makes writes past it fail as a full disk does. It is set
// in a child process so that nothing else in the test run is limited.
TEST(WriteStreamInterface, WriteFailureOnAFullFileSystemIsRecorded) {
    AudioTempDir dir;
    std::string path = dir.file("limited.wav");
    std::string textFile = dir.file("text");
    // The child does the write and reports through its exit code and a text file; the parent
    // checks both.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 1000-byte cap, too small for 1000 stereo frames, so a write before or at the flush
        // must fail.
        rlimit limit{1000, 1000};
        // Exit codes 2, 3 and 4 tell apart a failed limit, a failed open and a missing error; 0
        // means an error text was recorded.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        WriteStreamHandle *w = openWrite(path, 2, 44100);
        if (ksaw_get_write_stream_error_text(w)) _exit(3);
        std::vector<double> frames(2 * 1000, 0.1);
        ksaw_write_interleaved_frames(w, 1000, frames.data());
        ksaw_flush(w);
        const char *t = ksaw_get_write_stream_error_text(w);
        std::string result = t ? t : "";
        // The limit is lifted so that writing the result file is not held to the same cap.
        limit = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        writeFile(textFile, Bytes(result.begin(), result.end()));
        // _exit skips the exit handlers and static destructors the child inherited from the test
        // runner.
        _exit(t ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Bytes t = readFile(textFile);
    // The expected text names the file and the system reason, File too large.
    EXPECT_EQ(std::string(t.begin(), t.end()), "Failed to write file \"" + path + "\": SysErr: File too large [fbig]");
}

TEST(WriteStreamInterface, DevFullFailsAtCreation) {
    // /dev/full accepts writes only to fail them with no space left, so the failure comes at the
    // first write.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
    // No extension: the WAV writer, whose header write fails.
    WriteStreamHandle *w = openWrite("/dev/full", 1, 8000);
    EXPECT_EQ(text(ksaw_get_write_stream_error_text(w)),
              "Failed to write file \"/dev/full\": SysErr: No space left on device [nospc]");
    ksaw_delete_write_stream(w);
}

}  // namespace
