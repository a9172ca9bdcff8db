#include "storage/TempBackingFile.h"

#include "foundation/Clock.h"
#include "foundation/Contain.h"
#include "foundation/Failure.h"
#include "foundation/Result.h"
#include "storage/Descriptor.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/FileRemovals.h"
#include "storage/StorageLog.h"
#include "storage/TempFileTally.h"
#include "storage/TempNames.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace storage {

namespace {

// Whole seconds of the program clock, which never runs backwards.
int64_t nowSeconds() { return foundation::Clock::now() / foundation::Clock::nanosPerSecond; }

// The value of a decimal number as the names write it (digits only, no
// leading zero, at most 2^63 - 1), or nothing for any other text.
std::optional<int64_t> numberOf(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// This process's start time in clock ticks after boot (field 22 of its
// /proc stat line), or nothing when that cannot be read.
std::optional<int64_t> ownStartTime() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold blanks: count from the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int k = 3; k <= 22; ++k)
        if (!(fields >> field)) return std::nullopt;
    return numberOf(field);
}

}  // namespace

// The start time through /proc/self, which names this process in whatever
// pid namespace /proc was mounted for.
Stamp ownStamp() { return {::getpid(), ownStartTime().value_or(0)}; }

namespace {

// A stamp as the names write it, "P-S".
std::string textOf(const Stamp &stamp) { return num(stamp.process) + "-" + num(stamp.start); }

// The numbers of a name made of numbers joined by '-', or nothing when it
// is not one: a part that is not a number as the names write it (a sign, a
// leading zero, a value past 2^63 - 1) makes a name that is not ours.
std::optional<std::vector<int64_t>> numbersOf(std::string_view name) {
    std::vector<int64_t> numbers;
    for (;;) {
        const size_t dash = name.find('-');
        const std::optional<int64_t> number = numberOf(name.substr(0, dash));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (dash == std::string_view::npos) return numbers;
        name.remove_prefix(dash + 1);
    }
}

// The maker of a file name of ours ("T-P-S-N" or "T-P-S-H-N", either with
// ".wav"), or nothing for any other name.
std::optional<Stamp> fileMakerOf(std::string name) {
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
        if (name.substr(dot) != ".wav") return std::nullopt;
        name.resize(dot);
    }
    const auto parts = numbersOf(name);
    if (!parts || (parts->size() != 4 && parts->size() != 5)) return std::nullopt;
    return Stamp{(*parts)[1], (*parts)[2]};
}

constexpr std::string_view removalFolderPrefix = "removing-";

// The maker of a removal list's folder name ("removing-P-S-K"), or nothing.
std::optional<Stamp> folderMakerOf(const std::string &name) {
    if (!name.starts_with(removalFolderPrefix)) return std::nullopt;
    const auto parts = numbersOf(std::string_view(name).substr(removalFolderPrefix.size()));
    if (!parts || parts->size() != 3) return std::nullopt;
    return Stamp{(*parts)[0], (*parts)[1]};
}

constexpr std::string_view markPrefix = "live-";

std::string markName(const Stamp &stamp) { return std::string(markPrefix) + textOf(stamp); }

// The maker of a server's mark ("live-P-S"), or nothing.
std::optional<Stamp> markMakerOf(const std::string &name) {
    if (!name.starts_with(markPrefix)) return std::nullopt;
    const auto parts = numbersOf(std::string_view(name).substr(markPrefix.size()));
    if (!parts || parts->size() != 2) return std::nullopt;
    return Stamp{(*parts)[0], (*parts)[1]};
}

// Whether a file is a mark as a server makes it: a regular file, empty,
// of this server's user, private to it (no permission for group or others).
bool isMark(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The mark of a maker in the folder `dir`, locked for the sweep alone, when
// it proves that the maker's names were a server's that has ended: a mark
// (isMark) that nobody holds and that its name still holds once locked. The
// sweep holds it until it has taken those names, and then removes it, so
// that no server claims the stamp meanwhile. Otherwise none (-1), and the
// names stay: the maker runs (the mark is held, or a new server claimed the
// stamp meanwhile), or nothing says a server made them (no mark, or
// something else at its name).
Descriptor endedMark(int dir, const Stamp &maker) {
    const std::string name = markName(maker);
    Descriptor mark(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st, named;
    if (mark.get() < 0 || ::fstat(mark.get(), &st) != 0 || !isMark(st) || ::flock(mark.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino)
        return Descriptor();
    return mark;
}

// Logs that an entry of a server no longer running stays where it is, with
// the system's reason (errnum).
void leftAlone(const std::string &path, int errnum) {
    logWarning(LogCategory::App, "Left \"%1\", of a server no longer running: %2", [&] {
        return Args{path, foundation::describeFailure(foundation::SysErr(errnum, "remove"))};
    });
}

// Hands the regular files of a dead server's removal folder `name` in dir
// (`dirPath`; not following a link to it) to the removal list, then the
// folder once nothing else is in it; returns how many files. What cannot be
// opened, looked at or moved is logged and left, and so is the folder then.
int64_t takeOverStaleFolder(int dir, const std::string &dirPath, const std::string &name, FileRemovals &removals) {
    const std::string path = dirPath + "/" + name;
    Descriptor opened(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR *)> folder(opened.get() < 0 ? nullptr : ::fdopendir(opened.get()), ::closedir);
    if (!folder) {
        leftAlone(path, errno);
        return 0;
    }
    const int fd = opened.release();  // the folder's stream closes it
    int64_t taken = 0;
    bool left = false;
    while (const dirent *entry = ::readdir(folder.get())) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        const std::string file = path + "/" + entry->d_name;
        struct stat st;
        int err = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
        if (err == 0 && S_ISREG(st.st_mode)) err = removals.takeOver(dirPath, file, st);
        if (err != 0) leftAlone(file, err);
        if (err == 0 && S_ISREG(st.st_mode))
            ++taken;
        else
            left = true;
    }
    folder.reset();
    if (left)
        leftAlone(path, ENOTEMPTY);
    else
        removals.addFolder(path);
    return taken;
}

// The folder above path ("" when path has none: a name in the working folder).
std::string folderAbove(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.empty() ? "/" : path;
}

// Makes the folder at path, private to the user (0700, whatever the
// file-creation mask says); 0, or the system's errno.
int makeFolder(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) != 0) return errno;
    const Descriptor made(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0 || ::fchmod(made.get(), 0700) != 0) return errno;
    logInfo(LogCategory::App, "Made temporary folder \"%1\"", [&] { return Args{path}; });
    return 0;
}

// Makes the folder at path and every missing one above it, as "mkdir -p"
// does; 0 when it is there (or something else is at its name, which the
// check of the folder tells), or the errno of the first that could not be
// made.
int makeFolders(const std::string &path) {
    int err = makeFolder(path);
    if (err == ENOENT && !folderAbove(path).empty()) {
        err = makeFolders(folderAbove(path));
        if (err == 0) err = makeFolder(path);
    }
    return err == EEXIST ? 0 : err;
}

// Why the folder at path, which is missing, stays missing: the reason no
// folder can be made in the nearest folder above it that is there (not a
// folder; not writable or searchable by this process, as the system checks
// it), or ENOENT when one could be made there. So a folder that could not
// be made at start-up gives the reason it could not, not that it is missing.
int whyMissing(const std::string &path) {
    for (std::string above = folderAbove(path);; above = folderAbove(above)) {
        const std::string at = above.empty() ? "." : above;
        struct stat st;
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
            return ::faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? ENOENT : errno;
        }
        if (errno != ENOENT || above.empty() || above == "/") return errno;
    }
}

struct Created {
    std::string path;
    int fd = -1;  // open read-write descriptor, or -1
    int err = 0;  // why the creation failed (fd -1)
};

// Creates path exclusively: never over an existing file, never through a
// symbolic link. Returns the descriptor or -1 with errno set.
int createExclusive(OpenDescriptors &list, const std::string &path) {
    list.makeRoom(1);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);  // whatever the file-creation mask says
    return fd;
}

std::string nextNameIn(TempNames &names, const std::string &dir, const std::optional<std::string> &tag,
                       const std::optional<std::string> &extension) {
    const int64_t n = names.counter;
    if (n == INT64_MAX) throw foundation::OverflowFailure();
    names.counter = n + 1;
    std::string name = dir + "/" + num(nowSeconds()) + "-" + textOf(names.stamp) + "-";
    if (tag) name += std::to_string(TempBackingFileFn::tagHash(*tag)) + "-";
    name += num(n);
    if (extension) name += "." + *extension;
    return name;
}

std::string nextNameInTmp(TempNames &names) {
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, 61);
    if (!names.suffixes) names.suffixes.emplace(std::random_device{}());
    std::string name = "/tmp/file";
    for (int i = 0; i < 6; ++i) name += alphabet[pick(*names.suffixes)];
    return name;
}

// Creates a new file in `dir` (none: under /tmp with a random name, whose
// failures raise), listed among the folder's own files.
Created createTempFile(const TempBackingFileFn::Dir &tempDir, const std::optional<std::string> &dir,
                       const std::optional<std::string> &tag, const std::optional<std::string> &extension) {
    TempNames &names = *tempDir.names;
    for (;;) {
        const std::string path = dir ? nextNameIn(names, *dir, tag, extension) : nextNameInTmp(names);
        const int fd = createExclusive(*tempDir.descriptors, path);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) names.own.at(path, st.st_dev, st.st_ino);
        if (fd >= 0) return {path, fd};
        const int err = errno;
        if (err == EEXIST) continue;
        if (!dir) throw foundation::SysErr(err, "open");
        return {path, -1, err == ENOENT ? whyMissing(*dir) : err};
    }
}

}  // namespace

TempBackingFile::TempBackingFile(std::string path, std::unique_ptr<BackingFile> file,
                                 std::shared_ptr<FileRemovals> removals,
                                 const std::weak_ptr<FileCloseCallbacks> &closes)
    : path_(std::move(path)), file_(std::move(file)), removals_(std::move(removals)) {
    if (const std::shared_ptr<FileCloseCallbacks> record = closes.lock()) listing_ = {record, record->list(this)};
}

TempBackingFile::~TempBackingFile() {
    listing_.unlistFile();
    try {
        TempBackingFileFn::close(*this);
    } catch (const std::exception &e) {
        logWarning(LogCategory::SignalBits, "TempBackingFileFn: exception caught when closing backing file \"%1\": %2",
                   [&] { return Args{path_, foundation::describeFailure(e)}; });
    }
}

std::string TempBackingFileFn::removalFolderName(const Stamp &stamp, int64_t k) {
    return std::string(removalFolderPrefix) + textOf(stamp) + "-" + num(k);
}

int64_t TempBackingFileFn::removeStaleFiles(const std::string &tempDir, FileRemovals &removals) {
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(tempDir.c_str()), ::closedir);
    if (!dir) {
        logWarning(LogCategory::App, "Files left in \"%1\" by servers no longer running cannot be looked for: %2",
                   [&, errnum = errno] {
                       return Args{tempDir, foundation::describeFailure(foundation::SysErr(errnum, "opendir"))};
                   });
        return 0;
    }
    std::vector<std::string> staleFolders;
    std::vector<std::pair<std::string, struct stat>> stale;
    std::map<Stamp, Descriptor> makers;  // each looked at once: its mark, when it proves it ended
    const auto gone = [&](const Stamp &maker) {
        auto at = makers.find(maker);
        if (at == makers.end()) at = makers.emplace(maker, endedMark(::dirfd(dir.get()), maker)).first;
        return at->second.get() >= 0;
    };
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (const std::optional<Stamp> marked = markMakerOf(name)) {
            gone(*marked);  // an ended server's mark is held, and goes at the end
            continue;
        }
        const std::optional<Stamp> file = fileMakerOf(name);
        const std::optional<Stamp> maker = file ? file : folderMakerOf(name);
        if (!maker || !gone(*maker)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            leftAlone(tempDir + "/" + name, errno);
        else if (file && S_ISREG(st.st_mode))
            stale.emplace_back(tempDir + "/" + name, st);
        else if (!file && S_ISDIR(st.st_mode))
            staleFolders.push_back(name);
    }
    int64_t taken = 0;
    for (const auto &[path, st] : stale) {
        if (const int err = removals.takeOver(tempDir, path, st))
            leftAlone(path, err);
        else
            ++taken;
    }
    for (const std::string &name : staleFolders)
        taken += takeOverStaleFolder(::dirfd(dir.get()), tempDir, name, removals);
    // The marks of servers no longer running go last, once their names have,
    // while they are held: their names hold them still, since nobody else
    // can lock them, and a server removes its mark only while it holds it.
    for (const auto &[maker, mark] : makers) {
        const std::string name = markName(maker);
        if (mark.get() >= 0 && ::unlinkat(::dirfd(dir.get()), name.c_str(), 0) != 0 && errno != ENOENT)
            leftAlone(tempDir + "/" + name, errno);
    }
    return taken;
}

namespace {

// How many stamps a server tries to claim, its own first.
constexpr int64_t stampClaims = 64;
// No process has an id this large (the kernel's limit, PID_MAX_LIMIT): the
// stamps claimed in place of a server's own, which add multiples of it to
// its process id, are no other process's and none that a server makes for
// itself.
constexpr int64_t processIdLimit = int64_t{1} << 22;

// What came of a claim of a stamp: its mark, held, or the system's reason
// it is not, and whether that is because another server has it.
struct Claim {
    std::optional<ServerMark> mark;
    bool taken = false;
    int err = 0;
    const char *call = "open";
};

// Makes the mark at `path` exclusively and locks it. A mark of that name
// (EEXIST), or one locked by another server's sweep before it could be
// (EWOULDBLOCK; that sweep removes it), or removed before it was locked,
// means the stamp is taken. A mark that the folder cannot lock is removed.
Claim claimMark(const std::string &path) {
    Descriptor made(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0) return {std::nullopt, errno == EEXIST, errno, "open"};
    if (::flock(made.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            const ServerMark removed(path, std::move(made));  // goes, and the file with it
        }
        return {std::nullopt, err == EWOULDBLOCK, err, "flock"};
    }
    ServerMark mark(path, std::move(made));
    if (!mark.named()) return {std::nullopt, true, ENOENT, "flock"};
    return {std::move(mark)};
}

}  // namespace

std::optional<ServerMark> TempBackingFileFn::markServer(const std::string &tempDir, TempNames &names) {
    const Stamp own = ownStamp();
    std::string path;
    int err = 0;
    const char *call = "open";
    for (int64_t k = 0; k < stampClaims; ++k) {
        const Stamp stamp{own.process + k * processIdLimit, own.start};
        path = tempDir + "/" + markName(stamp);
        Claim claim = claimMark(path);
        if (claim.mark) {
            names.stamp = stamp;
            return std::move(claim.mark);
        }
        err = claim.err;
        call = claim.call;
        if (!claim.taken) break;
    }
    logWarning(LogCategory::App, "Cannot mark \"%1\" as this server's while it runs: %2", [&] {
        return Args{path, foundation::describeFailure(foundation::SysErr(err, call))};
    });
    return std::nullopt;
}

std::optional<std::string> TempBackingFileFn::makeDirectory(const std::string &tempDir) {
    if (const int err = makeFolders(tempDir)) return foundation::describeFailure(foundation::SysErr(err, "mkdir"));
    return std::nullopt;
}

std::optional<std::string> TempBackingFileFn::unusableReason(const std::string &tempDir) {
    struct stat st;
    int err = 0;
    if (::stat(tempDir.c_str(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (::access(tempDir.c_str(), W_OK | X_OK) != 0)
        err = errno;
    if (err == 0) return std::nullopt;
    return foundation::describeFailure(foundation::SysErr(err, "open"));
}

void TempBackingFileFn::prepareDirectory(const std::string &tempDir, TempNames &names, FileRemovals &removals) {
    std::optional<std::string> reason = makeDirectory(tempDir);
    if (!reason) reason = unusableReason(tempDir);
    if (reason) {
        logError(LogCategory::App, "Temporary folder \"%1\" cannot be used: %2",
                 [&] { return Args{tempDir, *reason}; });
        return;
    }
    if (std::optional<ServerMark> mark = markServer(tempDir, names)) removals.keep(std::move(*mark));
    int64_t removed = 0;
    if (const std::optional<foundation::Failed> failed = foundation::contain([&] { removed = removeStaleFiles(tempDir, removals); }))
        logError(LogCategory::App, "Files left in \"%1\" by servers no longer running were not all removed: %2",
                 [&] { return Args{tempDir, failed->text}; });
    logInfo(LogCategory::App, "Removed %1 files left in \"%2\" by servers no longer running",
            [&] { return Args{num(removed), tempDir}; });
}

uint32_t TempBackingFileFn::tagHash(std::string_view tag) {
    uint32_t h = 0;
    for (auto it = tag.rbegin(); it != tag.rend(); ++it) h = 33u * h + static_cast<unsigned char>(*it) + 720u;
    return h;
}

TempBackingFileFn::Name TempBackingFileFn::tempName(const Dir &tempDir, const std::optional<std::string> &tag,
                                                    const std::optional<std::string> &extension) {
    Created created = createTempFile(tempDir, tempDir.pathOr("/tmp"), tag, extension);
    if (created.fd < 0) {
        const foundation::SysErr open(created.err, "open");
        return {created.path, foundation::Failed{foundation::FailureKind::FailedToWriteFile,
                                                 "Failed to write file \"" + created.path + "\": " +
                                                     foundation::describeFailure(open),
                                                 open.errnum()}};
    }
    if (::close(created.fd) != 0) throw foundation::SysErr(errno, "close");
    return {created.path, std::nullopt};
}

std::shared_ptr<TempBackingFile> TempBackingFileFn::create(const Dir &tempDir) {
    Created created = createTempFile(tempDir, tempDir.path, std::nullopt, std::nullopt);
    logInfo(LogCategory::SignalBits, "TempBackingFileFn.new: using temp file \"%1\"",
            [&] { return Args{created.path}; });
    foundation::Result<std::unique_ptr<BackingFile>> file = BackingFile::adopt(
        created.path,
        created.fd >= 0 ? foundation::Result<int>(created.fd) : BackingFile::creationFailure(created.path, created.err),
        tempDir.descriptors);
    if (!file) foundation::raise(file.failure());
    std::shared_ptr<TempBackingFile> made(
        new TempBackingFile(created.path, std::move(file).value(), tempDir.removals, tempDir.closes));
    if (tempDir.tally) tempDir.tally->add(made);
    return made;
}

void TempBackingFileFn::close(TempBackingFile &temp) {
    if (temp.closed_) return;
    temp.closed_ = true;
    logInfo(LogCategory::SignalBits, "TempBackingFileFn.close: closing and removing file \"%1\"",
            [&] { return Args{temp.path_}; });
    // Handed over before the descriptor goes: while it is open (unless the
    // bound on descriptors took it), no other file can have this inode
    // number, so the list's check of what it moved is sure.
    FileRemovals::Leaving leaving{temp.path_, temp.file_->extent, temp.file_->device(), temp.file_->inode()};
    if (temp.removals_)
        temp.removals_->add(std::move(leaving));
    else
        FileRemovals::removeAtOnce(leaving);
    temp.file_->discard();
}

// The tally reads the files it counts; its members are defined here, beside
// them, so that the tally needs no source of its own including this file's
// header while the files' creation includes the tally's.
void TempFileTally::add(const std::shared_ptr<TempBackingFile> &file) {
    prune();
    files_.push_back(file);
}

void TempFileTally::prune() {
    std::erase_if(files_, [](const std::weak_ptr<TempBackingFile> &f) {
        const std::shared_ptr<TempBackingFile> held = f.lock();
        return !held || held->isClosed();
    });
}

int64_t TempFileTally::bytes() {
    prune();
    int64_t total = 0;
    for (const auto &f : files_)
        if (const std::shared_ptr<TempBackingFile> held = f.lock()) total += held->file().extent;
    return total;
}

int64_t TempFileTally::files() {
    prune();
    return static_cast<int64_t>(files_.size());
}

}  // namespace storage
