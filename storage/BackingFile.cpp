#include "storage/BackingFile.h"

#include "foundation/Failure.h"
#include "storage/StorageLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

using foundation::Fail;
using foundation::FailureKind;
using foundation::SysErr;

namespace {

constexpr int64_t bufferBytes = int64_t{1} << 16;
// Written bytes are handed to the disk once this many are waiting.
constexpr int64_t writeBehindBytes = int64_t{16} << 20;

std::string openFailure(const std::string &path, const char *direction, int errnum) {
    return "Unable to open \"" + path + "\" for " + direction + ": " +
           foundation::describeFailure(SysErr(errnum, "open"));
}

// Opens with the flags; when the process is out of descriptors, the stores
// give theirs up and the open is tried once more.
int openRoomy(OpenDescriptors &list, const std::string &path, int flags, mode_t mode = 0) {
    list.makeRoom(1);
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        list.makeRoom(list.cap());
        fd = ::open(path.c_str(), flags, mode);
    }
    return fd;
}

void logCreating(const std::string &path) {
    logInfo(LogCategory::SignalBits, "BackingFile: creating file at \"%1\"", [&] { return Args{path}; });
}

}  // namespace

BackingFile::BackingFile(std::string path, int fd, std::shared_ptr<OpenDescriptors> list)
    : DescriptorHolder(std::move(list)), path_(std::move(path)), fd_(fd) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    descriptors().opening(*this, 1);
}

std::unique_ptr<BackingFile> BackingFile::create(const std::string &path, std::shared_ptr<OpenDescriptors> list) {
    logCreating(path);
    const int fd = openRoomy(*list, path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        // A file that may be written but not read is emptied as the write
        // side would and refused for reading.
        if (err == EACCES) {
            const int w = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (w >= 0) {
                ::close(w);
                foundation::raise({FailureKind::FileReadFailed, openFailure(path, "reading", err), err});
            }
        }
        foundation::raise(creationFailure(path, err));
    }
    foundation::Result<std::unique_ptr<BackingFile>> file = checked(path, fd, std::move(list));
    if (!file) foundation::raise(file.failure());
    return std::move(file).value();
}

foundation::Failed BackingFile::creationFailure(const std::string &path, int errnum) {
    return {FailureKind::FailedToWriteFile, openFailure(path, "writing", errnum), errnum};
}

foundation::Result<std::unique_ptr<BackingFile>> BackingFile::adopt(const std::string &path,
                                                                    foundation::Result<int> created,
                                                                    std::shared_ptr<OpenDescriptors> list) {
    logCreating(path);
    if (!created) return created.failure();
    return checked(path, *created, std::move(list));
}

// Only a regular file can be read and written at offsets: on Linux the
// positioned calls fail on pipes, and succeed on character devices such as
// /dev/null, so the type of the file is what decides.
foundation::Result<std::unique_ptr<BackingFile>> BackingFile::checked(const std::string &path, int fd,
                                                                      std::shared_ptr<OpenDescriptors> list) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return foundation::Failed{FailureKind::FileOperationFailed,
                                  "File streams for file \"" + path +
                                      "\" do not support all needed read/write/seek operations"};
    }
    return std::unique_ptr<BackingFile>(new BackingFile(path, fd, std::move(list)));
}

BackingFile::~BackingFile() {
    if (fd_ >= 0) ::close(fd_);
    descriptors().closed(*this);
}

int BackingFile::descriptor() {
    if (closed_) throw foundation::ClosedStreamFailure();
    if (fd_ >= 0) {
        descriptors().used(*this);
        return fd_;
    }
    const int fd = openRoomy(descriptors(), path_, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw SysErr(errno, "open");
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
        ::close(fd);
        throw Fail("Backing file \"" + path_ + "\" was replaced while it was closed");
    }
    fd_ = fd;
    descriptors().opening(*this, 1);
    return fd_;
}

void BackingFile::raiseKeptFailure() {
    if (closed_) throw foundation::ClosedStreamFailure();
    if (keptFailure_) foundation::raise(*std::exchange(keptFailure_, std::nullopt));
}

// The failure a failed write of the file's bytes is raised and remembered
// with: a general failure with its text, made while `e` is handled, so with
// its code.
foundation::Failed BackingFile::writeFailure(const foundation::Failure &e) const {
    if (e.kind() == foundation::FailureKind::Fail) return {FailureKind::Fail, e.message()};
    return {FailureKind::Fail, "Failed to write file \"" + path_ + "\": " + foundation::describeFailure(e)};
}

void BackingFile::markLost(int64_t from, int64_t to, const foundation::Failed &failure) {
    clearLost(from, to);
    lost_.push_back(Lost{from, to, failure});
}

void BackingFile::clearLost(int64_t from, int64_t to) {
    if (lost_.empty()) return;
    std::vector<Lost> kept;
    for (Lost &l : lost_) {
        if (l.to <= from || l.from >= to) {
            kept.push_back(std::move(l));
            continue;
        }
        if (l.from < from) kept.push_back(Lost{l.from, from, l.failure});
        if (l.to > to) kept.push_back(Lost{to, l.to, l.failure});
    }
    lost_.swap(kept);
}

void BackingFile::refuseLost(int64_t at, int64_t n) const {
    for (const Lost &l : lost_)
        if (l.from < at + n && l.to > at) foundation::raise(l.failure);
}

// Writes n bytes at `at` straight to the file, repeating after a partial
// write until all are there or the system refuses. The range of a write that
// fails is remembered as lost, whatever part of it reached the file.
void BackingFile::writeOut(int64_t at, const unsigned char *data, int64_t n) {
    try {
        writeAll(at, data, n);
    } catch (const foundation::Failure &e) {
        markLost(at, at + n, writeFailure(e));
        throw;
    }
}

void BackingFile::writeAll(int64_t at, const unsigned char *data, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(descriptor(), data + done, static_cast<size_t>(n - done), at + done);
        if (w > 0) {
            done += w;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        const int err = w < 0 ? errno : ENOSPC;
        // The end of the data is where the file's bytes end now. That may
        // be past the bytes that did not reach it: a store that grows its
        // file ahead of its data wrote its last element first.
        if (extent > at + done && extent <= at + n)
            extent = std::max(at + done, std::min(extent, sizeOnDisk()));
        else
            extent = std::max(extent, at + done);
        throw Fail("Failed to write file \"" + path_ + "\": " + foundation::describeFailure(SysErr(err, "write")),
                   err);
    }
    writeBehind(at, n);
}

// The size of the file on disk; 0 when it cannot be read.
int64_t BackingFile::sizeOnDisk() const {
    struct stat st;
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Starts the disk writes of what this file has been given, a few MiB at a
// time, without waiting for them. Left to the kernel, gigabytes of a store's
// bytes wait in memory and are placed on disk in one sweep, and a write to
// the file made meanwhile waits for that sweep: a step of ours stood still
// for most of a second that way.
void BackingFile::writeBehind(int64_t at, int64_t n) {
    if (behindBytes_ == 0 || at < behindFrom_) behindFrom_ = at;
    behindTo_ = std::max(behindTo_, at + n);
    behindBytes_ += n;
    if (behindBytes_ < writeBehindBytes) return;
    // Only a request: a failure here leaves the bytes to the kernel's own writes.
    ::sync_file_range(fd_, behindFrom_, behindTo_ - behindFrom_, SYNC_FILE_RANGE_WRITE);
    behindBytes_ = 0;
    behindTo_ = 0;
}

void BackingFile::flush() {
    raiseKeptFailure();
    if (pending_.empty()) return;
    // The buffer is emptied first: after a failure its bytes are dropped.
    std::vector<unsigned char> out;
    out.swap(pending_);
    writeOut(pendingAt_, out.data(), static_cast<int64_t>(out.size()));
    out.clear();
    pending_.swap(out);
}

void BackingFile::write(int64_t at, const unsigned char *data, int64_t n) {
    raiseKeptFailure();
    if (at < 0) throw SysErr(EINVAL, "write");
    if (n <= 0) return;
    clearLost(at, at + n);
    try {
        if (!pending_.empty() && at != pendingAt_ + static_cast<int64_t>(pending_.size())) flush();
        gather(at, data, n);
    } catch (const foundation::Failure &e) {
        markLost(at, at + n, writeFailure(e));
        throw;
    }
    descriptors().used(*this);
}

// Fills the buffer, writes it when full, and keeps what is left; a run of a
// whole buffer or more with nothing held goes to the file directly.
void BackingFile::gather(int64_t at, const unsigned char *data, int64_t n) {
    while (n > 0) {
        if (pending_.empty() && n >= bufferBytes) {
            writeOut(at, data, n);
            return;
        }
        if (pending_.empty()) {
            pendingAt_ = at;
            pending_.reserve(static_cast<size_t>(bufferBytes));
        }
        const int64_t take = std::min(n, bufferBytes - static_cast<int64_t>(pending_.size()));
        pending_.insert(pending_.end(), data, data + take);
        at += take;
        data += take;
        n -= take;
        if (static_cast<int64_t>(pending_.size()) == bufferBytes) flush();
    }
}

// Reads from the file at `at` into dst until n bytes are there or the file
// ends; returns the count read.
int64_t BackingFile::readFile(int64_t at, unsigned char *dst, int64_t n) {
    int64_t t = 0;
    while (t < n) {
        const ssize_t r = ::pread(descriptor(), dst + t, static_cast<size_t>(n - t), at + t);
        if (r == 0) break;
        if (r > 0) {
            t += r;
        } else if (errno != EINTR) {
            throw SysErr(errno, "read");
        }
    }
    return t;
}

int64_t BackingFile::read(int64_t at, unsigned char *dst, int64_t n) {
    // A failed write kept from giving the descriptor up is for the writer;
    // a read fails only where it would meet the bytes that write lost.
    if (closed_) throw foundation::ClosedStreamFailure();
    if (n <= 0) return 0;
    refuseLost(at, n);
    const int64_t pendingEnd = pendingAt_ + static_cast<int64_t>(pending_.size());
    const bool overlaps = !pending_.empty() && at < pendingEnd && at + n > pendingAt_;
    if (!overlaps) return readFile(at, dst, n);
    // The buffer's bytes are newer than the file's: the file is read only
    // before and after them. Between the end of the file and the buffer lies
    // what will be a hole: zeros.
    const int64_t from = std::max(at, pendingAt_);
    const int64_t to = std::min(at + n, pendingEnd);
    const int64_t before = from - at;
    if (before > 0) {
        const int64_t got = readFile(at, dst, before);
        std::memset(dst + got, 0, static_cast<size_t>(before - got));
    }
    std::memcpy(dst + before, pending_.data() + (from - pendingAt_), static_cast<size_t>(to - from));
    if (to == at + n) {
        descriptors().used(*this);
        return n;
    }
    return (to - at) + readFile(to, dst + (to - at), at + n - to);
}

void BackingFile::truncate(int64_t bytes) {
    flush();
    if (::ftruncate(descriptor(), bytes) < 0) throw SysErr(errno, "ftruncate");
    extent = std::min(extent, bytes);
    clearLost(bytes, std::numeric_limits<int64_t>::max());
}

void BackingFile::closeDescriptor() {
    pending_ = {};
    descriptors().closed(*this);
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw SysErr(errno, "close");
}

void BackingFile::release() noexcept {
    if (fd_ < 0) return;
    try {
        flush();
    } catch (const foundation::Failure &e) {
        keptFailure_ = foundation::Failed{FailureKind::Fail, e.message()};
    }
    pending_ = {};
    descriptors().closed(*this);
    ::close(std::exchange(fd_, -1));
}

void BackingFile::close() {
    logInfo(LogCategory::SignalBits, "BackingFile: closing file", [] { return Args{}; });
    if (closed_) return;
    try {
        if (!keptFailure_) flush();
    } catch (...) {
        closed_ = true;
        closeDescriptor();
        throw;
    }
    closed_ = true;
    closeDescriptor();
}

void BackingFile::discard() {
    logInfo(LogCategory::SignalBits, "BackingFile: closing file", [] { return Args{}; });
    if (closed_) return;
    closed_ = true;
    closeDescriptor();
}

}  // namespace storage
