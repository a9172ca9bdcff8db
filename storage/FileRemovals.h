// The temporary backing files on their way out (docs/storage.md, "Removal
// in steps"): a store that lets its file go hands it here instead of
// removing it at once, since freeing a file of gigabytes takes the system
// about half a second a gigabyte. The list's owner (the application state,
// through its TempFolder) takes the files in budgeted steps between
// requests.
//
// A file handed over is first moved, under its own name, into a folder of
// the list's own beside it ("removing-P-S-K", TempBackingFileFn::
// removalFolderName; mode 0700, made by the list), and the device and inode
// of what was moved are checked against those handed over: a file put at
// the name meanwhile is put back and left alone. From then on nothing can
// take the file's place, so whatever is done to it reaches only the file
// handed over. The folder lives while the list holds files from its
// directory; where none can be made (a full disk), the file goes at once.
//
// A step hands the listed files (up to ClosingProcess::mostFiles of one
// folder) to processes of their own (ClosingProcess::holding), which hold
// them while their names are removed here and free their blocks as they
// close them, outside the server; their bytes stay counted until those
// processes are seen to have ended (lookAtClosers). Once the list is empty,
// each folder goes to a process that removes it once the processes holding
// its files have ended (ClosingProcess::removing, through the folder's
// lock, held shared by the list and those processes); a folder that process
// left is removed here once no process of the list's runs. Where no process
// can be started (tried again retryNanos later, the first failure named in
// a warning), a step cuts the oldest file by a chunk from its end, checks
// the clock, and goes on while its budget lasts; a file down to a chunk or
// less is unlinked. A chunk is 4 MiB: cutting pages the system is writing
// back waits for that writing.
//
// At the end of the process (the exit paths' record, FileCloseCallbacks, in
// which a list made with one lists itself) whatever is left goes at once,
// the names here and the blocks and folders in processes of their own
// (handOverAll, through FileCloseCallbacks::endProcess).
//
// The files are handed over and cut by path, each reopened (without
// following a link) at the step that takes it, so the list holds no file's
// descriptor between steps (only its open of each folder, locked shared).
//
//   auto removals = std::make_shared<FileRemovals>();   // or (chunk, record, programs, names)
//   TempFolder folder = TempFolder(dir).withRemovals(removals);
//   ...                                   // stores made in folder let go
//   while (!removals->step(20'000'000, clock)) {}
#pragma once

#include "foundation/Clock.h"
#include "storage/ClosingProcess.h"
#include "storage/Descriptor.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/ServerMark.h"
#include "storage/TempNames.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace storage {

class FileRemovals {
public:
    // Bytes a step cuts from a file at a time; a file no larger goes whole.
    static constexpr int64_t defaultChunkBytes = int64_t{4} << 20;
    // How long after a process could not be started a step tries again.
    static constexpr int64_t retryNanos = 1'000'000'000;

    // A list that lists itself in `closes` while both live (none: not
    // listed), whose processes run `programs`, and whose folders' names
    // carry the stamp of `names`, the naming state of the folder whose files
    // it takes (none: one of its own), where the files it takes stay
    // counted among the server's own (OwnFiles).
    explicit FileRemovals(int64_t chunkBytes = defaultChunkBytes, const std::weak_ptr<FileCloseCallbacks> &closes = {},
                          ClosingPrograms programs = {}, std::shared_ptr<TempNames> names = nullptr);
    ~FileRemovals();
    FileRemovals(const FileRemovals &) = delete;
    FileRemovals &operator=(const FileRemovals &) = delete;

    // A file to remove: its path, the bytes it holds, and the device and
    // inode it had, so that a file put in its place is never taken. The
    // caller hands it over while it still holds the file open when it can:
    // the inode number is then still the file's own.
    struct Leaving {
        std::string path;
        int64_t bytes = 0;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Moves the file into the list's folder beside it and lists it. A file
    // that is gone, or whose name holds another file now, is logged as a
    // warning and not listed. Where no folder can be made, the file goes at
    // once, to a process of its own when one can be started.
    void add(Leaving file);

    // What a server no longer running left in the directory `dir`: a file
    // at `path` (in `dir` or in a folder of it; `st`, what lstat found
    // there), taken as add takes a file, into the list's folder in `dir`;
    // 0, or the system's reason it could not be moved there (it stays, and
    // nothing is logged). And a folder, emptied of its files: removed as
    // the list's own folders are, once the list is empty and nothing of it
    // is being freed.
    int takeOver(const std::string &dir, const std::string &path, const struct stat &st);
    void addFolder(std::string path);

    // Removes a file at once, by its name, unless that holds another file
    // now (logged as a warning, as is a failure). Sure only while the caller
    // holds the file open.
    static void removeAtOnce(const Leaving &file);

    // Hands the files to processes of their own, and the list's folders once
    // it is empty, or cuts them here (see above), while less than `budget`
    // nanoseconds of `clock` have passed since the step began (at least one
    // process or chunk). Returns whether the list holds no file (processes
    // may still free files: done). A file that cannot be cut is removed
    // whole; a removal that fails is logged and the file given up.
    bool step(int64_t budget, const foundation::ClockFn &clock);

    // Forgets the processes that have ended, and the bytes they freed.
    void lookAtClosers();
    // Whether a process may still be freeing files handed over (as last
    // looked): the disk's free bytes may then grow by what it has freed,
    // while their bytes are still counted here.
    bool freeingElsewhere() const { return !closers_.empty(); }
    // Whether nothing is left to do or to look at: no file listed, no
    // folder waiting, no process running (as last looked).
    bool done() const { return files_.empty() && folders_.empty() && closers_.empty(); }

    // Keeps the server's mark in the folder until the end of the process
    // (handOverAll) or of the list.
    void keep(ServerMark mark) { mark_.emplace(std::move(mark)); }

    // The end of the process: hands every file and folder to processes of
    // their own at once, whatever the retry time, and removes here what no
    // process can take, then the server's mark. The processes run on; steps
    // after it reap them, and remove the folders their removers left.
    void handOverAll();

    // Removes everything left here, without a budget, and the list's folders.
    void removeAll();

    // Bytes the files still hold on disk, those being freed elsewhere
    // included (as last looked), and how many files are listed.
    int64_t bytes() const { return bytes_ + closingBytes_; }
    int64_t size() const { return static_cast<int64_t>(files_.size()); }
    bool empty() const { return files_.empty(); }

private:
    // A listed file: as it was handed over, and its name in the list's folder.
    struct Held {
        Leaving file;
        std::string at;
    };
    // A folder of the list's own in the directory `parent` (none: one taken
    // over, where no file is put, or one its remover left), and the list's
    // open of it, locked shared: every process holding its files keeps that
    // open, and the lock with it, as the list does until it hands the folder
    // to the process that removes it once it can lock it for itself alone.
    // One that process left (`left`) is removed here instead, once no
    // process of the list's runs.
    struct OwnFolder {
        std::string parent;
        std::string path;
        Descriptor locked;
        bool left = false;
    };
    // A process freeing files (their bytes) or removing a folder (its path).
    struct Closer {
        ClosingProcess process;
        int64_t bytes = 0;
        std::string folder;
    };
    enum class Handed { Started, Nothing, NotStarted };

    std::optional<std::string> folderIn(const std::string &parent, const std::string &path);
    std::string freeNameIn(const std::string &folder, const std::string &path) const;
    int moveIn(Leaving file, const std::string &parent);
    void addAlone(const Leaving &file);
    bool cutChunk(Leaving &f, int fd, int64_t size);
    void cutFront();
    std::optional<Descriptor> openFront(int flags, struct stat &st);
    void removeFront();
    std::optional<ClosingProcess> started(ClosingProcess::Start start);
    int lockOf(const std::string &path) const;
    Handed handOver();
    bool handFoldersOver();
    void removeFoldersHere();
    void ended(const Closer &c);

    int64_t chunkBytes_;
    ClosingPrograms programs_;
    std::shared_ptr<TempNames> names_;  // never null
    std::optional<int64_t> retryAt_;  // after a process could not be started
    bool failing_ = false;            // since a process could not be started (warned once)
    std::deque<Held> files_;
    std::vector<Closer> closers_;
    int64_t closingBytes_ = 0;
    std::vector<OwnFolder> folders_;  // while the list holds files, or waits to hand them over
    int64_t bytes_ = 0;
    CloseListing listing_;  // in the exit paths' record, when made with one
    std::optional<ServerMark> mark_;
};

}  // namespace storage
