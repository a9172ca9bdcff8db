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
    if (atEnd_) return true;
    if (!skipping_ && buffer_.find('\n', start_ + scanned_) != std::string::npos) return true;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw foundation::SysErr(errno, "poll");
        }
        return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
}

bool LineReader::awaitInput() {
    // poll() passes over a negative descriptor: let the read report it.
    if (fd_ < 0) return true;
    for (;;) {
        if (foundation::StopSignal::requested()) return false;
        pollfd p[2] = {{fd_, POLLIN, 0}, {foundation::StopSignal::wakeDescriptor(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw foundation::SysErr(errno, "poll");
        }
        if (p[0].revents != 0) return true;
    }
}

bool LineReader::fill() {
    // Drop what has been consumed before growing the buffer.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    size_t old = buffer_.size();
    buffer_.resize(old + readChunk);
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data() + old, readChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            buffer_.resize(old);
            throw foundation::SysErr(err, "read");
        }
        buffer_.resize(old + static_cast<size_t>(n));
        if (n == 0) atEnd_ = true;
        return n > 0;
    }
}

LineReader::Line LineReader::readLine() {
    for (;;) {
        size_t nl = buffer_.find('\n', start_ + scanned_);
        if (nl != std::string::npos) {
            size_t begin = start_;
            start_ = nl + 1;
            scanned_ = 0;
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            if (nl - begin > lineLimit_) return {Line::Kind::TooLong, {}};
            return {Line::Kind::Text, buffer_.substr(begin, nl + 1 - begin)};
        }
        scanned_ = unreadSize();
        if (skipping_) {
            // Nothing of an over-long line is kept.
            buffer_.clear();
            start_ = scanned_ = 0;
        } else if (unreadSize() > lineLimit_) {
            skipping_ = true;
            buffer_.clear();
            start_ = scanned_ = 0;
            return {Line::Kind::TooLong, {}};
        }
        if (!atEnd_ && !awaitInput()) return {Line::Kind::Stopped, {}};
        if (atEnd_ || !fill()) {
            if (!skipping_ && unreadSize() > 0) {
                Line last{Line::Kind::Text, buffer_.substr(start_)};
                buffer_.clear();
                start_ = scanned_ = 0;
                return last;
            }
            buffer_.clear();
            start_ = scanned_ = 0;
            return {Line::Kind::End, {}};
        }
    }
}

}  // namespace app
