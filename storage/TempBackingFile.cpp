#include "storage/TempBackingFile.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/StorageLog.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

namespace {

int64_t nameCounter = 0;

std::mt19937_64 &suffixSource() {
    static std::mt19937_64 source{std::random_device{}()};
    return source;
}

// Whole seconds of the program clock, which never runs backwards.
int64_t nowSeconds() { return foundation::Clock::now() / foundation::Clock::nanosPerSecond; }

struct Created {
    std::string path;
    int fd;       // open write-only descriptor, or -1
    int errnum;   // why the creation failed when fd is -1
};

// Creates path exclusively: never over an existing file, never through a
// symbolic link. Returns the descriptor or -1 with errno set.
int createExclusive(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);  // whatever the file-creation mask says
    return fd;
}

std::string nextNameIn(const std::string &dir, const std::optional<std::string> &tag,
                       const std::optional<std::string> &extension) {
    const int64_t n = nameCounter;
    if (n == INT64_MAX) throw foundation::OverflowFailure();
    nameCounter = n + 1;
    std::string name = dir + "/" + num(nowSeconds()) + "-" + num(static_cast<int64_t>(::getpid())) + "-";
    if (tag) name += std::to_string(TempBackingFileFn::tagHash(*tag)) + "-";
    name += num(n);
    if (extension) name += "." + *extension;
    return name;
}

std::string nextNameInTmp() {
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, 61);
    std::string name = "/tmp/file";
    for (int i = 0; i < 6; ++i) name += alphabet[pick(suffixSource())];
    return name;
}

Created createTempFile(const TempBackingFileFn::Dir &tempDir, const std::optional<std::string> &tag,
                       const std::optional<std::string> &extension) {
    for (;;) {
        const std::string path = tempDir ? nextNameIn(*tempDir, tag, extension) : nextNameInTmp();
        const int fd = createExclusive(path);
        if (fd >= 0) return {path, fd, 0};
        if (errno == EEXIST) continue;
        if (!tempDir) throw foundation::SysErr(errno, "open");
        return {path, -1, errno};
    }
}

}  // namespace

uint32_t TempBackingFileFn::tagHash(std::string_view tag) {
    uint32_t h = 0;
    for (auto it = tag.rbegin(); it != tag.rend(); ++it) h = 33u * h + static_cast<unsigned char>(*it) + 720u;
    return h;
}

std::string TempBackingFileFn::tempName(const Dir &tempDir, const std::optional<std::string> &tag,
                                        const std::optional<std::string> &extension) {
    Created created = createTempFile(tempDir, tag, extension);
    if (created.fd >= 0 && ::close(created.fd) != 0) throw foundation::SysErr(errno, "close");
    return created.path;
}

std::shared_ptr<TempBackingFile> TempBackingFileFn::create(const Dir &tempDir) {
    Created created = createTempFile(tempDir, std::nullopt, std::nullopt);
    logInfo(LogCategory::SignalBits, "TempBackingFileFn.new: using temp file \"%1\"",
            [&] { return Args{created.path}; });
    std::unique_ptr<BackingFile> file = BackingFile::adopt(created.path, created.fd, created.errnum);
    std::shared_ptr<TempBackingFile> temp(new TempBackingFile(created.path, std::move(file)));
    FileCloseCallbacks::add([temp] { TempBackingFileFn::close(*temp); });
    return temp;
}

void TempBackingFileFn::close(TempBackingFile &temp) {
    if (temp.closed_) return;
    temp.closed_ = true;
    logInfo(LogCategory::SignalBits, "TempBackingFileFn.close: closing and removing file \"%1\"",
            [&] { return Args{temp.path_}; });
    temp.file_->close();
    try {
        removeFile(temp.path_);
    } catch (const foundation::SysErr &e) {
        logWarning(LogCategory::SignalBits, "TempBackingFileFn: exception caught when removing backing file \"%1\": %2",
                   [&] { return Args{temp.path_, e.message()}; });
    }
}

namespace detail {
void setTempNameCounter(int64_t value) { nameCounter = value; }
}  // namespace detail

}  // namespace storage
