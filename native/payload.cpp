/*
 * Sends payload data to standard output as raw bytes. Both rr_dump_buffer and
 * rr_dump_doubles_as_floats end in writeElements, which calls write repeatedly until every byte is
 * out. It resumes after interruptions and partial writes, and waits through a full non-blocking
 * output. rr_dump_doubles_as_floats first narrows the doubles into one process-wide buffer that
 * only grows, shared by every call.
 */
#include "native/ks_payload.h"

#include "foundation/VectorKernels.h"
#include "native/NativeAbort.h"
#include "native/PayloadOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

namespace kestrum {

namespace {

// Flushing stderr makes the message appear at once, whatever its buffering.
void reportFailure(int errnum) {
    std::fprintf(stderr, "ERROR: write failed in rr_dump_buffer (errno = %d)\n", errnum);
    std::fflush(stderr);
}

// Called for interrupted writes and also after each partial write, so one payload can log several
// notes.
void reportResume() {
    std::fputs("NOTE: write interrupted in rr_dump_buffer, will resume\n", stderr);
    std::fflush(stderr);
}

// Waits until fd accepts output; false (with errno set) when it cannot.
bool waitWritable(int fd) {
    // A timeout of -1 makes poll wait with no limit; only a poll error other than EINTR ends the
    // wait with false.
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int r = poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

int64_t writeElements(int fd, const void *buffer, int64_t elementSize, int64_t count, WriteCall write) {
    // A non-positive size or count writes nothing and returns 0.
    if (elementSize < 1 || count < 1) return 0;
    // The total byte count must fit in int64_t; for example, elementSize 8 allows at most
    // INT64_MAX / 8 elements. A larger request writes nothing.
    if (count > INT64_MAX / elementSize) {
        reportFailure(EOVERFLOW);
        return 0;
    }
    const auto *bytes = static_cast<const char *>(buffer);
    const int64_t total = count * elementSize;
    int64_t written = 0;
    while (written < total) {
        // Each call asks for at most SSIZE_MAX bytes, so that write's ssize_t result can represent
        // the count taken.
        const auto length = static_cast<size_t>(std::min<int64_t>(total - written, SSIZE_MAX));
        const ssize_t r = write(fd, bytes + written, length);
        if (r < 0) {
            const int e = errno;
            if (e == EINTR) {
                reportResume();
                continue;
            }
            // EAGAIN or EWOULDBLOCK means a non-blocking output is full. If the poll wait then
            // fails, errno holds poll's code, and that code is what gets reported below.
            if ((e == EAGAIN || e == EWOULDBLOCK) && waitWritable(fd)) continue;
            // A write its caller abandoned (a stop) is no failure to report.
            if (errno != ECANCELED) reportFailure(errno);
            break;
        }
        if (r == 0) {
            // A write that takes nothing would be repeated for ever.
            reportFailure(EIO);
            break;
        }
        written += r;
        if (written < total) reportResume();
    }
    // Only whole elements count; for example, elementSize 4 with 10 bytes out returns 2.
    return written / elementSize;
}

}  // namespace kestrum

namespace {

// The conversion buffer of rr_dump_doubles_as_floats: grows to the largest
// payload seen and lives as long as the process.
float *conversionBuffer = nullptr;
// Counted in floats, not bytes.
int64_t conversionCapacity = 0;

}  // namespace

extern "C" int64_t rr_dump_buffer(const void *buffer, int64_t elementSize, int64_t count) {
    // write is passed in as a parameter, so the same loop can run with another write function;
    // here it is the system call on descriptor 1.
    return kestrum::writeElements(1, buffer, elementSize, count, ::write);
}

extern "C" int64_t rr_dump_doubles_as_floats(const double *values, int64_t n) {
    if (n < 1) return 0;
    if (n > conversionCapacity) {
        // The byte size is checked before multiplying, so the realloc size cannot wrap.
        if (static_cast<uint64_t>(n) > SIZE_MAX / sizeof(float)) kestrum::abortOutOfMemory("rr_dump_doubles_as_floats");
        // The buffer grows to exactly n floats; for example, payloads of 1024 then 4096 values
        // reallocate twice, and a later payload of 512 reuses the buffer.
        void *grown = std::realloc(conversionBuffer, static_cast<size_t>(n) * sizeof(float));
        if (!grown) kestrum::abortOutOfMemory("rr_dump_doubles_as_floats");
        conversionBuffer = static_cast<float *>(grown);
        conversionCapacity = n;
    }
    foundation::vectors::narrow(conversionBuffer, values, n);
    return kestrum::writeElements(1, conversionBuffer, sizeof(float), n, ::write);
}

extern "C" float *rr_pack_reals(const double *values, int64_t n, float *dst) {
    foundation::vectors::narrow(dst, values, n);
    return dst;
}
