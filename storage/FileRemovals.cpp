#include "storage/FileRemovals.h"

#include "foundation/Failure.h"
#include "storage/Descriptor.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/StorageLog.h"
#include "storage/TempBackingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace storage {

namespace {

void logRemovalFailure(const std::string &path, const std::string &reason) {
    logWarning(LogCategory::SignalBits, "TempBackingFileFn: exception caught when removing backing file \"%1\": %2",
               [&] { return Args{path, reason}; });
}

void logReplaced(const std::string &path) {
    logRemovalFailure(path, "Backing file \"" + path + "\" was replaced while it was closed");
}

std::string systemReason(int err, const char *call) {
    return foundation::SysErr(err, call).message();
}

bool isFile(const struct stat &st, const FileRemovals::Leaving &f) {
    return S_ISREG(st.st_mode) && st.st_dev == f.device && st.st_ino == f.inode;
}

// Whether the name holds the file handed over (not following a link).
bool holds(const std::string &name, const FileRemovals::Leaving &f) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && isFile(st, f);
}

// The directory of a path as it is written, and the name in it.
std::string parentOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}
std::string nameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Puts a file that is not ours back where it was found; where that name is
// taken again, it stays and says where.
void putBack(const std::string &at, const std::string &path) {
    logReplaced(path);
    if (::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        logRemovalFailure(path, "the file found there is now \"" + at + "\": " + systemReason(errno, "rename"));
}

// Tries this many names for a folder of the list's own in one directory.
constexpr int64_t folderNames = 64;

}  // namespace

void FileRemovals::removeAtOnce(const Leaving &f) {
    struct stat st;
    if (::lstat(f.path.c_str(), &st) == 0 && !isFile(st, f)) {
        logReplaced(f.path);
        return;
    }
    if (::unlink(f.path.c_str()) != 0) logRemovalFailure(f.path, systemReason(errno, "unlink"));
}

FileRemovals::FileRemovals(int64_t chunkBytes, const std::weak_ptr<FileCloseCallbacks> &closes,
                           int64_t elsewhereBytes)
    : chunkBytes_(chunkBytes < 1 ? 1 : chunkBytes), elsewhereBytes_(elsewhereBytes) {
    if (const std::shared_ptr<FileCloseCallbacks> record = closes.lock())
        listing_ = {record, record->listRemovals(this)};
}

FileRemovals::~FileRemovals() {
    listing_.unlistRemovals();
    removeAll();
}

// The list's folder in the directory of path, made (mode 0700) when there is
// none yet; a name taken already is passed over for the next. Nothing when
// no folder can be made there (logged).
std::optional<std::string> FileRemovals::folderBeside(const std::string &path) {
    const std::string parent = parentOf(path);
    for (const OwnFolder &f : folders_)
        if (f.parent == parent) return f.path;
    int err = 0;
    for (int64_t k = 0; k < folderNames; ++k) {
        const std::string folder = parent + "/" + TempBackingFileFn::removalFolderName(k);
        if (::mkdir(folder.c_str(), 0700) == 0) {
            folders_.push_back({parent, folder});
            return folder;
        }
        err = errno;
        if (err != EEXIST) break;
    }
    logWarning(LogCategory::SignalBits, "FileRemovals: no folder for removals in \"%1\" (%2): removing \"%3\" at once",
               [&] { return Args{parent, systemReason(err, "mkdir"), path}; });
    return std::nullopt;
}

// The name path takes in folder: its own, unless a listed file has it.
std::string FileRemovals::freeNameIn(const std::string &folder, const std::string &path) const {
    std::string at = folder + "/" + nameOf(path);
    while (std::any_of(files_.begin(), files_.end(), [&](const Held &h) { return h.at == at; })) at += "+";
    return at;
}

void FileRemovals::add(Leaving file) {
    const std::optional<std::string> folder = folderBeside(file.path);
    if (!folder) {
        removeAtOnce(file);
        return;
    }
    std::string at = freeNameIn(*folder, file.path);
    if (::rename(file.path.c_str(), at.c_str()) != 0) {
        const int err = errno;
        if (err == ENOENT)
            logRemovalFailure(file.path, systemReason(err, "rename"));
        else
            removeAtOnce(file);
    } else if (!holds(at, file)) {
        putBack(at, file.path);
    } else {
        bytes_ += file.bytes;
        files_.push_back({std::move(file), std::move(at)});
    }
    dropFoldersWhenEmpty();
}

// Cuts a chunk from the end of f through fd, its descriptor, the file being
// `size` bytes long; false when no more than a chunk is left or the system
// refuses. The cut is from the recorded end or the file's own, whichever
// comes first, so that it never makes the file longer.
bool FileRemovals::cutChunk(Leaving &f, int fd, int64_t size) {
    const int64_t from = std::min(f.bytes, size);
    bytes_ -= f.bytes - from;
    f.bytes = from;
    const int64_t to = from - chunkBytes_;
    if (to <= 0 || ::ftruncate(fd, to) != 0) return false;
    bytes_ -= from - to;
    f.bytes = to;
    return true;
}

// Opens the oldest file by its name in the list's folder, without following
// a link, and stats it into st. What is there now may be someone else's
// file: then it is left alone and forgotten, and nothing is returned. A file
// that cannot be opened gives a descriptor below 0.
std::optional<Descriptor> FileRemovals::openFront(int flags, struct stat &st) {
    const Held &h = files_.front();
    Descriptor fd = Descriptor::open(h.at, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || !isFile(st, h.file))) {
        logReplaced(h.at);
        bytes_ -= h.file.bytes;
        files_.pop_front();
        return std::nullopt;
    }
    return fd;
}

// Removes the oldest file and forgets it; a failure is logged.
void FileRemovals::removeFront() {
    const Held h = std::move(files_.front());
    files_.pop_front();
    bytes_ -= h.file.bytes;
    if (::unlink(h.at.c_str()) != 0) {
        logRemovalFailure(h.at, systemReason(errno, "unlink"));
        return;
    }
    logInfo(LogCategory::SignalBits, "FileRemovals: removed \"%1\"", [&] { return Args{h.at}; });
}

// Once the list is empty, its folders go; one that cannot is logged.
void FileRemovals::dropFoldersWhenEmpty() {
    if (!files_.empty()) return;
    for (const OwnFolder &f : folders_)
        if (::rmdir(f.path.c_str()) != 0 && errno != ENOENT)
            logWarning(LogCategory::SignalBits, "FileRemovals: cannot remove folder \"%1\": %2",
                       [&] { return Args{f.path, systemReason(errno, "rmdir")}; });
    folders_.clear();
}

// Whether a step hands its files to a process of their own: when one is
// large, or while such a process frees files (whatever the server freed
// itself then would wait behind it at the disk: the removal of the list's
// empty folder, one block, took 0.39 s).
bool FileRemovals::freesElsewhere() const {
    return elsewhere_ && (!closers_.empty() || std::any_of(files_.begin(), files_.end(), [&](const Held &h) {
                              return h.file.bytes >= elsewhereBytes_;
                          }));
}

// The files that cannot be handed over never reach the other process: one
// that is not the file handed over is forgotten (openFront), one that
// cannot be opened is removed here. The names go only once the process
// holds the files, so that where it cannot be started they stay listed.
pid_t FileRemovals::handOver(size_t most) {
    std::vector<Held> taken;
    std::vector<Descriptor> fds;
    while (!files_.empty() && taken.size() < most) {
        struct stat st {};
        std::optional<Descriptor> fd = openFront(O_RDONLY, st);
        if (!fd) continue;
        if (fd->get() < 0) {
            removeFront();
            continue;
        }
        fds.push_back(std::move(*fd));
        taken.push_back(std::move(files_.front()));
        files_.pop_front();
    }
    if (taken.empty()) {
        dropFoldersWhenEmpty();
        return 0;
    }
    holdFoldersWhenEmpty(fds);
    std::optional<ClosingProcess> closer = ClosingProcess::start(fds);
    if (!closer) {
        files_.insert(files_.begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        return 0;
    }
    int64_t bytes = 0;
    for (const Held &h : taken) {
        bytes += h.file.bytes;
        if (::unlink(h.at.c_str()) != 0)
            logRemovalFailure(h.at, systemReason(errno, "unlink"));
        else
            logInfo(LogCategory::SignalBits, "FileRemovals: removed \"%1\", its blocks freed by process %2",
                    [&] { return Args{h.at, num(closer->pid())}; });
    }
    bytes_ -= bytes;
    closingBytes_ += bytes;
    dropFoldersWhenEmpty();  // while the other process still holds them
    const pid_t pid = closer->pid();
    closer->release(fds);
    closers_.push_back({std::move(*closer), bytes});
    return pid;
}

// Once the list is empty, its folders are opened into held, so that the
// process that closes the files frees their blocks too, whenever they go.
void FileRemovals::holdFoldersWhenEmpty(std::vector<Descriptor> &held) const {
    if (!files_.empty()) return;
    for (const OwnFolder &f : folders_) {
        Descriptor fd = Descriptor::open(f.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd.get() >= 0) held.push_back(std::move(fd));
    }
}

void FileRemovals::lookAtClosers() {
    std::erase_if(closers_, [&](Closer &c) {
        if (!c.process.ended()) return false;
        closingBytes_ -= c.bytes;
        return true;
    });
}

bool FileRemovals::step(int64_t budget, const foundation::ClockFn &clock) {
    lookAtClosers();
    // Where no process can be started, this step and the later ones cut.
    if (freesElsewhere() && handOver(filesPerCloser) == 0 && !files_.empty()) elsewhere_ = false;
    const int64_t start = clock();
    bool first = true;
    while (!files_.empty() && (first || clock() - start < budget)) {
        first = false;
        Held &h = files_.front();
        if (h.file.bytes <= chunkBytes_) {
            removeFront();
            continue;
        }
        struct stat st {};
        const std::optional<Descriptor> fd = openFront(O_WRONLY, st);
        if (!fd) continue;
        if (fd->get() < 0 || !cutChunk(h.file, fd->get(), st.st_size)) removeFront();
    }
    dropFoldersWhenEmpty();
    return files_.empty();
}

void FileRemovals::removeAll() {
    while (!files_.empty()) removeFront();
    dropFoldersWhenEmpty();
}

}  // namespace storage
