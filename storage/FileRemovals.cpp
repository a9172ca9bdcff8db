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
#include <sys/file.h>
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

// The bytes a file's blocks take on the disk.
int64_t blocksOf(const struct stat &st) { return static_cast<int64_t>(st.st_blocks) * 512; }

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
                           ClosingPrograms programs, std::shared_ptr<TempNames> names)
    : chunkBytes_(chunkBytes < 1 ? 1 : chunkBytes), programs_(std::move(programs)),
      names_(names ? std::move(names) : std::make_shared<TempNames>()) {
    if (const std::shared_ptr<FileCloseCallbacks> record = closes.lock())
        listing_ = {record, record->listRemovals(this)};
}

FileRemovals::~FileRemovals() {
    listing_.unlistRemovals();
    removeAll();
}

// The list's folder in the directory `parent`, for the file at path, made
// (mode 0700), opened and locked shared when there is none yet; a name
// taken already is passed over for the next. Nothing when no folder can be
// made there (logged).
std::optional<std::string> FileRemovals::folderIn(const std::string &parent, const std::string &path) {
    for (const OwnFolder &f : folders_)
        if (f.parent == parent) return f.path;
    int err = 0;
    const char *call = "mkdir";
    for (int64_t k = 0; k < folderNames; ++k) {
        const std::string folder = parent + "/" + TempBackingFileFn::removalFolderName(names_->stamp, k);
        if (::mkdir(folder.c_str(), 0700) != 0) {
            err = errno;
            if (err == EEXIST) continue;
            break;
        }
        Descriptor locked = Descriptor::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (locked.get() >= 0 && ::flock(locked.get(), LOCK_SH) == 0) {
            folders_.push_back({parent, folder, std::move(locked)});
            return folder;
        }
        err = errno;
        call = locked.get() < 0 ? "open" : "flock";
        ::rmdir(folder.c_str());
        break;
    }
    logWarning(LogCategory::SignalBits, "FileRemovals: no folder for removals in \"%1\" (%2): removing \"%3\" at once",
               [&] { return Args{parent, systemReason(err, call), path}; });
    return std::nullopt;
}

// The name path takes in folder: its own, unless a listed file has it.
std::string FileRemovals::freeNameIn(const std::string &folder, const std::string &path) const {
    std::string at = folder + "/" + nameOf(path);
    while (std::any_of(files_.begin(), files_.end(), [&](const Held &h) { return h.at == at; })) at += "+";
    return at;
}

// Moves the file into the list's folder in `parent` and lists it; where no
// folder can be made, it goes at once (addAlone). 0, or the system's reason
// the move failed (nothing is done then).
int FileRemovals::moveIn(Leaving file, const std::string &parent) {
    const std::optional<std::string> folder = folderIn(parent, file.path);
    if (!folder) {
        addAlone(file);
        return 0;
    }
    std::string at = freeNameIn(*folder, file.path);
    if (::rename(file.path.c_str(), at.c_str()) != 0) return errno;
    if (!holds(at, file)) {
        putBack(at, file.path);
    } else {
        names_->own.at(at, file.device, file.inode);
        bytes_ += file.bytes;
        files_.push_back({std::move(file), std::move(at)});
    }
    return 0;
}

void FileRemovals::add(Leaving file) {
    const int err = moveIn(file, parentOf(file.path));
    if (err == ENOENT)
        logRemovalFailure(file.path, systemReason(err, "rename"));
    else if (err != 0)
        addAlone(file);
}

int FileRemovals::takeOver(const std::string &dir, const std::string &path, const struct stat &st) {
    return moveIn({path, st.st_size, st.st_dev, st.st_ino}, dir);
}

// A file that cannot be moved into a folder of the list's goes at once: to
// a process of its own, holding it while its name is removed here, or,
// where none can be started, here.
void FileRemovals::addAlone(const Leaving &file) {
    std::vector<Descriptor> fds;
    fds.push_back(Descriptor::open(file.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    std::optional<ClosingProcess> closer;
    if (fds[0].get() >= 0 && ::fstat(fds[0].get(), &st) == 0 && isFile(st, file))
        closer = started(ClosingProcess::holding(programs_, fds, -1));
    removeAtOnce(file);
    if (!closer) return;
    closer->release(fds);
    closingBytes_ += file.bytes;
    names_->own.heldBy(closer->pid(), blocksOf(st));
    closers_.push_back({std::move(*closer), file.bytes, {}});
}

void FileRemovals::addFolder(std::string path) { folders_.push_back({{}, std::move(path), {}}); }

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

// Cuts a chunk from the oldest file, or removes it when no more than a
// chunk is left or it cannot be cut.
void FileRemovals::cutFront() {
    Held &h = files_.front();
    if (h.file.bytes <= chunkBytes_) {
        removeFront();
        return;
    }
    struct stat st {};
    const std::optional<Descriptor> fd = openFront(O_WRONLY, st);
    if (!fd) return;
    if (fd->get() < 0 || !cutChunk(h.file, fd->get(), st.st_size)) removeFront();
}

// The process started, or nothing: the first failure since one was started
// is a warning naming the program, and the first start after failures says
// so.
std::optional<ClosingProcess> FileRemovals::started(ClosingProcess::Start start) {
    if (!start.process) {
        if (!failing_)
            logWarning(LogCategory::SignalBits,
                       "FileRemovals: cannot start \"%1\" (%2): freeing files here until it can be started",
                       [&] { return Args{start.program, start.failure}; });
        failing_ = true;
        return std::nullopt;
    }
    if (failing_)
        logInfo(LogCategory::SignalBits, "FileRemovals: \"%1\" started again: files freed by processes of their own",
                [&] { return Args{start.program}; });
    failing_ = false;
    return std::move(start.process);
}

// The list's open of its folder at `path`, locked shared, which a process
// holding files of it keeps open until it ends (none: negative).
int FileRemovals::lockOf(const std::string &path) const {
    for (const OwnFolder &f : folders_)
        if (f.path == path) return f.locked.get();
    return -1;
}

// Hands up to ClosingProcess::mostFiles files of one of the list's
// folders, oldest first, to a process of their own: each file is opened by
// its name in the list's folder (without following a link) and checked to
// be the file handed over, the process started holding them and the
// folder's lock, and their names removed; the process frees their blocks
// as it closes them. The files that cannot be handed over never reach it:
// one that is not the file handed over is forgotten (openFront), one that
// cannot be opened is removed here. The names go only once the process
// holds the files, so that where it cannot be started they stay listed.
FileRemovals::Handed FileRemovals::handOver() {
    std::vector<Held> taken;
    std::vector<Descriptor> fds;
    int64_t blocks = 0;
    while (!files_.empty() && taken.size() < ClosingProcess::mostFiles &&
           (taken.empty() || parentOf(files_.front().at) == parentOf(taken.front().at))) {
        struct stat st {};
        std::optional<Descriptor> fd = openFront(O_RDONLY, st);
        if (!fd) continue;
        if (fd->get() < 0) {
            removeFront();
            continue;
        }
        fds.push_back(std::move(*fd));
        blocks += blocksOf(st);
        taken.push_back(std::move(files_.front()));
        files_.pop_front();
    }
    if (taken.empty()) return Handed::Nothing;
    std::optional<ClosingProcess> closer =
        started(ClosingProcess::holding(programs_, fds, lockOf(parentOf(taken.front().at))));
    if (!closer) {
        files_.insert(files_.begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        return Handed::NotStarted;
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
    names_->own.heldBy(closer->pid(), blocks);
    closer->release(fds);
    closers_.push_back({std::move(*closer), bytes, {}});
    return Handed::Started;
}

// Once the list is empty, each folder goes to a process that removes it once
// the processes holding its files have ended (the list's own open of it,
// and its share of the lock, closes here); a folder whose remover left it
// is not handed again. False when one could not be started: that folder
// and the rest stay for a later step.
bool FileRemovals::handFoldersOver() {
    for (auto f = folders_.begin(); files_.empty() && f != folders_.end();) {
        if (f->left) {
            ++f;
            continue;
        }
        std::optional<ClosingProcess> remover = started(ClosingProcess::removing(programs_, f->path));
        if (!remover) return false;
        closers_.push_back({std::move(*remover), 0, f->path});
        f = folders_.erase(f);
    }
    return true;
}

// A folder's remover that ended without removing it, whatever ended it (a
// signal, before its rmdir or during it; a shell that could not run flock
// or rmdir; an rmdir that failed): the folder goes back on the list, to be
// removed here once no process of the list's runs (removeFoldersHere, which
// says why when it cannot); where the server ends before that, it stays
// (the next server's sweep takes it only from a server killed, whose mark
// is left). Handed again, it could fail the same way at every step.
void FileRemovals::ended(const Closer &c) {
    closingBytes_ -= c.bytes;
    names_->own.reaped(c.process.pid());
    struct stat st;
    if (c.folder.empty() || c.process.status() == 0 || ::lstat(c.folder.c_str(), &st) != 0) return;
    const std::string how = c.process.signal() != 0 ? "was ended by signal " + num(c.process.signal())
                                                    : "ended with status " + num(c.process.status());
    logWarning(LogCategory::SignalBits, "FileRemovals: the process removing folder \"%1\" %2 without removing it",
               [&] { return Args{c.folder, how}; });
    folders_.push_back({{}, c.folder, {}, true});
}

void FileRemovals::lookAtClosers() {
    std::erase_if(closers_, [&](Closer &c) {
        if (!c.process.ended()) return false;
        ended(c);
        return true;
    });
}

bool FileRemovals::step(int64_t budget, const foundation::ClockFn &clock) {
    lookAtClosers();
    const int64_t start = clock();
    const bool due = !retryAt_ || start >= *retryAt_;
    bool mayStart = due;
    bool first = true;
    while (!files_.empty() && (first || clock() - start < budget)) {
        first = false;
        if (mayStart && handOver() != Handed::NotStarted) continue;
        mayStart = false;
        cutFront();
    }
    // The folders no process can take, and those their removers left, go
    // here once nothing of the list's is being freed.
    if (files_.empty() && mayStart) handFoldersOver();
    if (files_.empty() && closers_.empty()) removeFoldersHere();
    if (due && failing_)
        retryAt_ = start + retryNanos;
    else if (due)
        retryAt_.reset();
    return files_.empty();
}

void FileRemovals::handOverAll() {
    retryAt_.reset();
    lookAtClosers();
    while (!files_.empty())
        if (handOver() == Handed::NotStarted) removeAll();
    if (!handFoldersOver()) removeAll();
    mark_.reset();
}

void FileRemovals::removeAll() {
    while (!files_.empty()) removeFront();
    removeFoldersHere();
}

void FileRemovals::removeFoldersHere() {
    for (const OwnFolder &f : folders_)
        if (::rmdir(f.path.c_str()) != 0 && errno != ENOENT)
            logWarning(LogCategory::SignalBits, "FileRemovals: cannot remove folder \"%1\": %2",
                       [&] { return Args{f.path, systemReason(errno, "rmdir")}; });
    folders_.clear();
}

}  // namespace storage
