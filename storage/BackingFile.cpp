#include "storage/BackingFile.h"

#include "foundation/Failure.h"
#include "storage/StorageLog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

using foundation::Fail;
using foundation::SysErr;

namespace {

std::string openFailure(const std::string &path, const char *direction, int errnum) {
    return "Unable to open \"" + path + "\" for " + direction + ": " +
           foundation::describeFailure(SysErr(errnum, "open"));
}

// Closes a descriptor once; the descriptor is released even when close fails.
void closeDescriptor(int &fd) {
    if (fd < 0) return;
    const int toClose = fd;
    fd = -1;
    if (::close(toClose) != 0) throw SysErr(errno, "close");
}

// Both channels need a descriptor that can be positioned. On Linux lseek
// succeeds on character devices such as /dev/null, so the type of the file
// is what decides.
bool isRegularFile(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void logCreating(const std::string &path) {
    logInfo(LogCategory::SignalBits, "BackingFile: creating file at \"%1\"", [&] { return Args{path}; });
}

}  // namespace

std::unique_ptr<BackingFile> BackingFile::create(const std::string &path) {
    logCreating(path);
    const int outputFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (outputFd < 0) throw Fail(openFailure(path, "writing", errno));
    return openInput(path, outputFd, O_RDONLY | O_CLOEXEC);
}

std::unique_ptr<BackingFile> BackingFile::adopt(const std::string &path, int outputFd, int openErrno) {
    logCreating(path);
    if (outputFd < 0) throw Fail(openFailure(path, "writing", openErrno));
    return openInput(path, outputFd, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

std::unique_ptr<BackingFile> BackingFile::openInput(const std::string &path, int outputFd, int inputFlags) {
    int inputFd = ::open(path.c_str(), inputFlags);
    if (inputFd < 0) {
        const int openErr = errno;
        try {
            closeDescriptor(outputFd);
        } catch (const SysErr &e) {
            throw Fail(openFailure(path, "writing", e.errnum()));
        }
        throw Fail(openFailure(path, "reading", openErr));
    }
    if (!isRegularFile(outputFd) || !isRegularFile(inputFd)) {
        ::close(inputFd);
        ::close(outputFd);
        throw Fail("File streams for file \"" + path + "\" do not support all needed read/write/seek operations");
    }
    return std::unique_ptr<BackingFile>(new BackingFile(outputFd, inputFd));
}

BackingFile::~BackingFile() {
    if (inputFd_ >= 0) ::close(inputFd_);
    if (outputFd_ >= 0) ::close(outputFd_);
}

int64_t BackingFile::writeBytes(const unsigned char *data, int64_t n) {
    if (outputFd_ < 0) throw foundation::ClosedStreamFailure();
    for (;;) {
        const ssize_t w = ::write(outputFd_, data, static_cast<size_t>(n));
        if (w >= 0) {
            if (outputOffset_ >= 0) outputOffset_ += w;
            return w;
        }
        if (errno != EINTR) {
            outputOffset_ = -1;
            throw SysErr(errno, "write");
        }
    }
}

void BackingFile::seekOutput(int64_t offset) {
    if (outputFd_ < 0) throw foundation::ClosedStreamFailure();
    if (offset == outputOffset_) return;
    outputOffset_ = -1;
    if (::lseek(outputFd_, offset, SEEK_SET) < 0) throw SysErr(errno, "lseek");
    outputOffset_ = offset;
}

void BackingFile::truncate(int64_t bytes) {
    if (outputFd_ < 0) throw foundation::ClosedStreamFailure();
    if (::ftruncate(outputFd_, bytes) < 0) throw SysErr(errno, "ftruncate");
    extent = std::min(extent, bytes);
}

void BackingFile::seekInput(int64_t offset) {
    if (inputFd_ < 0) throw foundation::ClosedStreamFailure();
    if (::lseek(inputFd_, offset, SEEK_SET) < 0) throw SysErr(errno, "lseek");
}

int64_t BackingFile::readBytes(unsigned char *dst, int64_t n) {
    if (inputFd_ < 0) throw foundation::ClosedStreamFailure();
    for (;;) {
        const ssize_t r = ::read(inputFd_, dst, static_cast<size_t>(n));
        if (r >= 0) return r;
        if (errno != EINTR) throw SysErr(errno, "read");
    }
}

void BackingFile::close() {
    logInfo(LogCategory::SignalBits, "BackingFile: closing file", [] { return Args{}; });
    closeDescriptor(inputFd_);
    closeDescriptor(outputFd_);
}

}  // namespace storage
