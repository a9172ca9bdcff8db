#include "app/LineReader.h"

#include "foundation/Failure.h"
#include "foundation/StopSignal.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace app {

namespace {
constexpr size_t readChunk = 64 * 1024;
}

LineReader::LineReader(int fd, size_t lineLimit) : fd_(fd), lineLimit_(lineLimit) {}

bool LineReader::inputReady() {
    // Once more than a line's limit has come in this call (the rest of a
    // line being skipped, arriving as fast as it is read), the caller gets
    // its turn back; the next call goes on.
    size_t taken = 0;
    for (;;) {
        if (atEnd_ || lineBuffered()) return true;
        if (taken > lineLimit_ || !readableNow()) return false;
        taken += fill();
    }
}

LineReader::Line LineReader::readLine() {
    for (;;) {
        if (lineBuffered()) return takeLine();
        if (atEnd_) return lastLine();
        if (!awaitInput()) return {Line::Kind::Stopped, {}};
        fill();
    }
}

bool LineReader::lineBuffered() {
    if (skipping_) {
        // Nothing of a line reported too long is kept.
        const size_t nl = buffer_.find('\n', start_);
        if (nl == std::string::npos) {
            clear();
            return false;
        }
        start_ = nl + 1;
        scanned_ = 0;
        skipping_ = false;
    }
    if (buffer_.find('\n', start_ + scanned_) != std::string::npos) return true;
    scanned_ = unreadSize();
    return scanned_ > lineLimit_;
}

LineReader::Line LineReader::takeLine() {
    const size_t nl = buffer_.find('\n', start_ + scanned_);
    if (nl == std::string::npos) {
        // Past the limit before its end: reported now, skipped as it comes.
        skipping_ = true;
        clear();
        return {Line::Kind::TooLong, {}};
    }
    const size_t begin = start_;
    start_ = nl + 1;
    scanned_ = 0;
    if (nl - begin > lineLimit_) return {Line::Kind::TooLong, {}};
    return {Line::Kind::Text, buffer_.substr(begin, nl + 1 - begin)};
}

LineReader::Line LineReader::lastLine() {
    Line last;
    if (unreadSize() > 0) last = {Line::Kind::Text, buffer_.substr(start_)};
    clear();
    return last;
}

bool LineReader::readableNow() const {
    // poll() passes over a negative descriptor: nothing is ready there.
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw foundation::SysErr(errno, "poll");
        }
        return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

bool LineReader::awaitInput() { return awaitInputWithin(-1); }

bool LineReader::awaitInputFor(int millis) {
    return awaitInputWithin(millis) || foundation::StopSignal::requested();
}

bool LineReader::awaitInputWithin(int millis) {
    // poll() passes over a negative descriptor: let the read report it.
    if (fd_ < 0) return true;
    for (;;) {
        if (foundation::StopSignal::requested()) return false;
        pollfd p[2] = {{fd_, POLLIN, 0}, {foundation::StopSignal::wakeDescriptor(), POLLIN, 0}};
        const int n = ::poll(p, 2, millis);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw foundation::SysErr(errno, "poll");
        }
        if (p[0].revents != 0) return true;
        if (n == 0 && millis >= 0) return false;
    }
}

size_t LineReader::fill() {
    // Drop what has been consumed before growing the buffer.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + readChunk);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + old, readChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            buffer_.resize(old);
            throw foundation::SysErr(err, "read");
        }
        buffer_.resize(old + static_cast<size_t>(n));
        if (n == 0) atEnd_ = true;
        return static_cast<size_t>(n);
    }
}

void LineReader::clear() {
    buffer_.clear();
    start_ = scanned_ = 0;
}

}  // namespace app
