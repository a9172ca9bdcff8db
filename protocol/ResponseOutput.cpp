/*
 * Sends response bytes to standard output. Text collects in `buffer_` and goes out on `flush`,
 * while each binary payload first flushes that text and then is written straight to the
 * descriptor, so the bytes keep the order of the calls. Every write goes through
 * `writeUnlessStopped`, and any short count ends in `failed`, which never returns. `enlargePipe`
 * and `watchStopsWhileBlocked` set up the output descriptor before responses are sent.
 */
#include "protocol/ResponseOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "foundation/StopSignal.h"
#include "foundation/VectorKernels.h"
#include "native/PayloadOutput.h"
#include "protocol/Base64.h"

namespace protocol {

namespace {

constexpr int outputFd = 1;
// The longest a wait for room sleeps before it looks at the stop record
// again, should the wake descriptor be missing.
constexpr int stopCheckMillis = 100;

// Writes all `length` bytes, waiting for room with the stop signal in view;
// -1 with ECANCELED once a stop has come, -1 with errno on any other
// failure. Partial writes are resumed here, so the caller sees either the
// whole length or a failure.
ssize_t writeUnlessStopped(int fd, const void *buffer, size_t length) {
    const char *bytes = static_cast<const char *>(buffer);
    size_t done = 0;
    // The stop is checked before every write attempt, including each retry after a wait, so a stop
    // that arrives while the output is full is noticed within one wait.
    while (done < length) {
        if (foundation::StopSignal::requested()) {
            errno = ECANCELED;
            return -1;
        }
        const ssize_t r = ::write(fd, bytes + done, length - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        // A write of zero bytes returns the count done so far, short of `length`, which the
        // callers' comparison with n treats as a failure.
        if (r == 0) return static_cast<ssize_t>(done);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // The wake descriptor may be negative, and then only the output is polled; the timeout
        // bounds the sleep either way, so the stop record is looked at again within
        // `stopCheckMillis`.
        pollfd waits[2] = {{fd, POLLOUT, 0}, {foundation::StopSignal::wakeDescriptor(), POLLIN, 0}};
        // Whatever `poll` reports, the loop retries the write; only a `poll` error other than
        // EINTR ends it.
        if (::poll(waits, waits[1].fd >= 0 ? 2 : 1, stopCheckMillis) < 0 && errno != EINTR) return -1;
    }
    return static_cast<ssize_t>(done);
}

int64_t writeOut(const void *bytes, int64_t elementSize, int64_t n) {
    return kestrum::writeElements(outputFd, bytes, elementSize, n, writeUnlessStopped);
}

}  // namespace

void ResponseOutput::flush() {
    // With nothing buffered, nothing is written, so flushing twice is harmless.
    if (buffer_.empty()) return;
    const auto n = static_cast<int64_t>(buffer_.size());
    // `failed` does not return, so the buffer is only cleared here after a complete write.
    if (writeOut(buffer_.data(), 1, n) != n) failed();
    buffer_.clear();
}

int64_t ResponseOutput::base64(const void *bytes, size_t n) {
    return static_cast<int64_t>(Base64::appendTo(buffer_, bytes, n));
}

void ResponseOutput::dumpFloats(const double *values, int64_t n) {
    // The pending text goes out first so that it comes before the payload on the descriptor; this
    // happens even when n is below 1.
    flush();
    if (n < 1) return;
    // The conversion buffer is reused across calls and only resized, so it keeps the size of the
    // latest call.
    floats_.resize(static_cast<size_t>(n));
    foundation::vectors::narrow(floats_.data(), values, n);
    if (writeOut(floats_.data(), sizeof(float), n) != n) failed();
}

void ResponseOutput::dumpBuffer(const void *bytes, int64_t elementSize, int64_t n) {
    flush();
    if (n > 0 && writeOut(bytes, elementSize, n) != n) failed();
}

void ResponseOutput::addPayloadBytes(int64_t n) {
    // The checked addition throws instead of letting the lifetime total wrap.
    if (__builtin_add_overflow(payloadBytes_, n, &payloadBytes_)) throw foundation::OverflowFailure();
}

void ResponseOutput::failed() {
    // Dropping unsent text means nothing half-built can be written later by another call.
    buffer_.clear();
    if (foundation::StopSignal::requested())
        foundation::Log::info(foundation::LogCategory::RRLoop,
                              "Response.send: stop signal while standard output was full: abandoning the output");
    else
        foundation::Log::messageByLevel(foundation::LogLevel::Error, foundation::LogCategory::RRLoop,
                                        "Response.send: standard output failed, the front end has gone: stopping");
    // The handler is expected to end the process; if it returns, `std::terminate` follows.
    if (onFailure_) onFailure_();
    // No handler, or one that returned: ended as a failure that nothing
    // handles, by the process's terminate handler.
    std::terminate();
}

int64_t enlargePipe(int fd, int64_t wanted) {
    struct stat st {};
    // Returns 0 for anything that is not a FIFO, including when `fstat` fails.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
    const int before = ::fcntl(fd, F_GETPIPE_SZ);
    if (before < 0) return 0;
    int granted = before;
    int refusal = 0;
    // The size starts at `wanted` capped to INT_MAX and halves while it stays above the current
    // size. For example, with 65536 now and 1048576 wanted, it tries 1048576, 524288, 262144 and
    // 131072, then stops and keeps 65536. When `wanted` is no larger than the current size,
    // nothing is tried.
    for (int64_t size = std::min<int64_t>(wanted, INT_MAX); size > before; size /= 2) {
        const int r = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
        if (r >= 0) {
            // The size the kernel reports is kept, which may differ from the size asked.
            granted = r;
            break;
        }
        refusal = errno;
    }
    // Any refused attempt is logged once, even when a smaller size was granted afterwards.
    if (refusal != 0)
        foundation::Log::info(foundation::LogCategory::RRLoop, "Output pipe: %1 bytes refused (%2), going on with %3",
                              [&] {
                                  return foundation::LogArgs{std::to_string(wanted), std::strerror(refusal),
                                                             std::to_string(granted)};
                              });
    return granted;
}

bool watchStopsWhileBlocked() {
    struct stat out {};
    struct stat err {};
    // Only a pipe or a socket is made non-blocking; anything else is left as it is.
    if (::fstat(outputFd, &out) != 0 || !(S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode))) return false;
    // When standard error is the same object (same device and inode), the output stays blocking.
    // If `fstat` fails on descriptor 2, this check is skipped.
    if (::fstat(2, &err) == 0 && err.st_dev == out.st_dev && err.st_ino == out.st_ino) return false;
    const int flags = ::fcntl(outputFd, F_GETFL);
    // Existing flags are kept; the function returns true only when O_NONBLOCK was actually set.
    return flags >= 0 && ::fcntl(outputFd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace protocol
