// A file descriptor with one owner: closed when the owner goes. Negative
// when the open failed (errno tells why, right after).
//
//   const Descriptor fd = Descriptor::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
//   if (fd.get() < 0) ...
#pragma once

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace storage {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    static Descriptor open(const std::string &path, int flags) { return Descriptor(::open(path.c_str(), flags)); }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to a new owner (a DIR stream, say): it is no
    // longer closed here.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace storage
