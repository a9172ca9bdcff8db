#include "storage/FileRemovals.h"

#include "foundation/Failure.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/StorageLog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

namespace {

// A descriptor opened for one cut, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void logRemovalFailure(const std::string &path, const std::string &reason) {
    logWarning(LogCategory::SignalBits, "TempBackingFileFn: exception caught when removing backing file \"%1\": %2",
               [&] { return Args{path, reason}; });
}

std::string systemReason(int err, const char *call) {
    return foundation::SysErr(err, call).message();
}

}  // namespace

FileRemovals::FileRemovals(int64_t chunkBytes, const std::weak_ptr<FileCloseCallbacks> &closes)
    : chunkBytes_(chunkBytes < 1 ? 1 : chunkBytes) {
    if (const std::shared_ptr<FileCloseCallbacks> record = closes.lock())
        listing_ = {record, record->listRemovals(this)};
}

FileRemovals::~FileRemovals() {
    listing_.unlistRemovals();
    removeAll();
}

void FileRemovals::add(Leaving file) {
    bytes_ += file.bytes;
    files_.push_back(std::move(file));
}

// Cuts a chunk from the end of f through fd, its descriptor; false when the
// system refuses.
bool FileRemovals::cutChunk(Leaving &f, int fd) {
    const int64_t to = f.bytes - chunkBytes_;
    if (::ftruncate(fd, to) != 0) return false;
    bytes_ -= f.bytes - to;
    f.bytes = to;
    return true;
}

// Removes the name of the oldest file and forgets it; a failure is logged.
void FileRemovals::removeFront() {
    const Leaving f = std::move(files_.front());
    files_.pop_front();
    bytes_ -= f.bytes;
    if (::unlink(f.path.c_str()) != 0) {
        logRemovalFailure(f.path, systemReason(errno, "unlink"));
        return;
    }
    logInfo(LogCategory::SignalBits, "FileRemovals: removed \"%1\"", [&] { return Args{f.path}; });
}

bool FileRemovals::step(int64_t budget, const foundation::ClockFn &clock) {
    const int64_t start = clock();
    bool first = true;
    while (!files_.empty() && (first || clock() - start < budget)) {
        first = false;
        Leaving &f = files_.front();
        if (f.bytes <= chunkBytes_) {
            removeFront();
            continue;
        }
        const Descriptor fd(::open(f.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (fd.get() < 0 && errno == ENOENT) {
            removeFront();
            continue;
        }
        if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || st.st_dev != f.device || st.st_ino != f.inode)) {
            // Someone else's file now: left alone.
            logRemovalFailure(f.path, "Backing file \"" + f.path + "\" was replaced while it was closed");
            bytes_ -= f.bytes;
            files_.pop_front();
            continue;
        }
        if (fd.get() < 0 || !cutChunk(f, fd.get())) removeFront();
    }
    return files_.empty();
}

void FileRemovals::removeAll() {
    while (!files_.empty()) removeFront();
}

}  // namespace storage
