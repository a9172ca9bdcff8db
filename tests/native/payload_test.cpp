/*
 * Tests the raw payload output. The C entry points convert doubles to floats and write them to
 * descriptor 1, and `kestrum::writeElements` takes a descriptor, element bytes, an element size, a
 * count and a write function, then resumes after partial or interrupted writes and reports
 * failures on stderr. `capturedStdout` sends descriptor 1 into a pipe around one call.
 * `scriptedWrite` replays a script of accepted byte counts or errno values, kept in file-scope
 * globals that each parameterized case resets first. The last test uses a real non-blocking pipe
 * drained by a reader thread.
 */
#include "native/PayloadOutput.h"
#include "native/ks_native.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs f with file descriptor 1 sent into a pipe; returns the bytes written.
template <typename F>
std::string capturedStdout(F f, size_t expectBytes) {
    // Buffered C output is flushed first so that bytes printed earlier do not end up in the pipe.
    std::fflush(stdout);
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    // The saved duplicate lets descriptor 1 be restored. After the restore no write end stays
    // open, so the read loop ends at end of file.
    const int saved = dup(1);
    dup2(p[1], 1);
    close(p[1]);
    // Reading starts only after f returns, so f's output must fit in the pipe's buffer.
    f();
    dup2(saved, 1);
    close(saved);
    // The buffer has 16 bytes to spare, so a call that writes too much shows up as a longer
    // string. A read of zero remaining bytes ends the loop.
    std::string bytes(expectBytes + 16, '\0');
    size_t got = 0;
    ssize_t r;
    while ((r = read(p[0], &bytes[got], bytes.size() - got)) > 0) got += static_cast<size_t>(r);
    close(p[0]);
    bytes.resize(got);
    return bytes;
}

TEST(RawPayload, WritesLittleEndianFloats) {
    const double values[] = {1, 0.5, -2};
    int64_t result = -1;
    // Three doubles become 12 bytes, four per float.
    const std::string bytes = capturedStdout([&] { result = rr_dump_doubles_as_floats(values, 3); }, 12);
    EXPECT_EQ(result, 3);
    // The three floats as little-endian bytes, in order.
    const std::string expected("\x00\x00\x80\x3F\x00\x00\x00\x3F\x00\x00\x00\xC0", 12);
    EXPECT_EQ(bytes, expected);
}

TEST(RawPayload, EmptyPayloadWritesNothing) {
    const double values[] = {1};
    int64_t a = -1, b = -1;
    const std::string bytes = capturedStdout(
        [&] {
            a = rr_dump_doubles_as_floats(values, 0);
            // rr_dump_buffer with an element size of 8 and a count of zero.
            b = rr_dump_buffer(values, 8, 0);
        },
        0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(bytes, "");
}

TEST(RawPayload, LaterSmallerPayloadsReuseTheBuffer) {
    std::vector<double> big(1000, 0.25);
    const double small[] = {0.1};
    // 1000 floats give 4000 bytes and the single float gives 4 more. The last four bytes must be
    // 0.1f and not a stale value left from the larger call.
    const std::string bytes = capturedStdout(
        [&] {
            rr_dump_doubles_as_floats(big.data(), 1000);
            rr_dump_doubles_as_floats(small, 1);
        },
        4004);
    ASSERT_EQ(bytes.size(), 4004u);
    float last;
    std::memcpy(&last, bytes.data() + 4000, 4);
    EXPECT_EQ(last, 0.1f);
}

TEST(RawPayload, PackRealsRoundsToNearest) {
    // 1e-50 is below the float range, so it rounds to zero. 0.1 rounds to the nearest float.
    const double values[] = {0.1, -3.0, 1e-50};
    float out[3];
    EXPECT_EQ(rr_pack_reals(values, 3, out), out);
    EXPECT_EQ(out[0], 0.1f);
    EXPECT_EQ(out[1], -3.0f);
    EXPECT_EQ(out[2], 0.0f);
}

// A write call that follows a script: each step accepts some bytes or fails
// with an errno; the bytes accepted are collected.
struct Step {
    ssize_t accept;  // bytes taken, or -1 to fail with errnum
    int errnum;
};
// This state is shared between scriptedWrite and the test body, so each case clears it before
// calling.
std::vector<Step> script;
size_t nextStep;
std::string received;
std::vector<size_t> requestedLengths;

ssize_t scriptedWrite(int, const void *buffer, size_t length) {
    requestedLengths.push_back(length);
    // Once the script runs out, every write takes the whole length asked.
    const Step s = nextStep < script.size() ? script[nextStep++] : Step{static_cast<ssize_t>(length), 0};
    if (s.accept < 0) {
        errno = s.errnum;
        return -1;
    }
    // A step never takes more bytes than were asked for.
    const size_t n = std::min(length, static_cast<size_t>(s.accept));
    received.append(static_cast<const char *>(buffer), n);
    return static_cast<ssize_t>(n);
}

struct ScriptCase {
    const char *name;
    std::vector<Step> steps;
    int64_t result;
    size_t bytesReceived;
    std::vector<size_t> lengths;  // the length asked of each write
    std::string messages;
    friend void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }
};

class ScriptedOutput : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedOutput, ResumesOrReports) {
    const auto &c = GetParam();
    script = c.steps;
    nextStep = 0;
    received.clear();
    requestedLengths.clear();
    // The literal ends with a terminator, but only 12 bytes, three 4-byte elements, are passed.
    const char payload[] = "abcdefghijkl";  // three 4-byte elements
    CaptureStderr();
    EXPECT_EQ(kestrum::writeElements(7, payload, 4, 3, scriptedWrite), c.result);
    EXPECT_EQ(GetCapturedStderr(), c.messages);
    EXPECT_EQ(received, std::string(payload, c.bytesReceived));
    EXPECT_EQ(requestedLengths, c.lengths);
}

const char *const note = "NOTE: write interrupted in rr_dump_buffer, will resume\n";

// Traced: 6 of 12 bytes taken, then the remaining 6 asked, gives 3 elements. Failing after those 6
// bytes gives 1, since only one whole element went out. EINTR repeats the full 12. ECANCELED gives
// 1 without an error line. A write that takes 0 bytes is reported with EIO and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedOutput,
    ::testing::Values(
        ScriptCase{"whole", {}, 3, 12, {12}, ""},
        ScriptCase{"partial_then_rest", {{6, 0}}, 3, 12, {12, 6}, note},
        ScriptCase{"partial_then_failure",
                   {{6, 0}, {-1, EBADF}},
                   1,
                   6,
                   {12, 6},
                   std::string(note) + "ERROR: write failed in rr_dump_buffer (errno = " + std::to_string(EBADF) + ")\n"},
        ScriptCase{"interrupted_is_retried", {{-1, EINTR}}, 3, 12, {12, 12}, note},
        ScriptCase{"abandoned_is_not_reported", {{6, 0}, {-1, ECANCELED}}, 1, 6, {12, 6}, note},
        ScriptCase{"nothing_taken_is_a_failure",
                   {{0, 0}},
                   0,
                   0,
                   {12},
                   "ERROR: write failed in rr_dump_buffer (errno = " + std::to_string(EIO) + ")\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A full non-blocking pipe makes write fail with EAGAIN; the writer waits for
// room and the reader sees every byte once, in order.
TEST(RawPayload, WaitsForRoomOnANonBlockingPipe) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A small pipe and a non-blocking write end make a 400000-byte write run into EAGAIN many
    // times.
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    std::vector<uint32_t> payload(100000);
    // The values vary with the index, so a lost, repeated or reordered chunk changes the bytes
    // compared.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint32_t>(i * 2654435761u);
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        ssize_t r;
        while ((r = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
    });
    CaptureStderr();
    const int64_t written = kestrum::writeElements(p[1], payload.data(), 4, 100000, ::write);
    GetCapturedStderr();  // partial writes each leave a note
    // The write end must close before the join, or the reader never sees end of file.
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(written, 100000);
    ASSERT_EQ(got.size(), 400000u);
    EXPECT_EQ(std::memcmp(got.data(), payload.data(), got.size()), 0);
}

}  // namespace
