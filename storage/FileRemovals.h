// The temporary backing files on their way out: a store that lets its file
// go hands it here instead of removing it at once, since removing a file of
// gigabytes takes the system about half a second a gigabyte (it frees the
// file's cached pages one by one). The list's owner (the application state,
// through its TempFolder) shrinks the files in budgeted steps between
// requests: each step cuts the oldest file by a chunk from its end, checks
// the clock, and goes on until the budget is spent; a file down to a chunk
// or less is unlinked. The bytes stay counted here until gone.
//
// A chunk is 4 MiB: cutting pages that the system is writing back waits for
// that writing, and under a busy disk one cut of 32 MiB (or the unlink of a
// file's last 32 MiB) held a step for up to a second. Smaller cuts let the
// step look at its clock more often; a single cut can still wait for the
// disk.
//
// A file handed over is first moved, under its own name, into a folder of
// the list's own beside it ("removing-P-S-K", see
// TempBackingFileFn::removalFolderName; mode 0700, made by the list, so
// that nobody else puts a file there), and the device and inode of what was
// moved are checked against those handed over: a file put at the name in
// the meantime is put back and left alone. From then on nothing can take
// the file's place, so the cuts and the last unlink reach only the file
// handed over, even when its old name is used again (ext4 gives a freed
// inode number again at once). A cut only ever shortens the file. The
// folder lives while the list holds files from its directory: the list
// makes it when the first file comes and removes it when the list is empty
// again, so the temporary folder is left as it was. Where no folder can be
// made (a full disk), the file is removed at once, as without a list.
//
// Large files are not cut: on a disk that discards what is freed, the
// system takes about 0.4 s a gigabyte to give the blocks back (a three-hour
// recording's constant-Q, 22.5 GB, about 9 s of cuts), and no cutting
// inside the server is faster. When a file of 64 MiB or more is listed, a
// step hands the list's files, up to 16 at a time, to a process of their
// own (ClosingProcess): it opens each by its name in the list's folder,
// checks it is the file handed over, and removes the name while the other
// process holds the file, which frees the blocks as it closes it, over the
// next seconds. While such a process runs, every file goes the same way,
// and the list's folder with the last of them (held there, so that its
// removal frees nothing here): whatever the server freed itself would wait
// behind that process at the disk. Their bytes stay counted until that
// process is seen to have ended (lookAtClosers); meanwhile the disk's free
// bytes grow by what it has freed so far, which the list cannot see
// (freeingElsewhere). Where no process can be started, the files are cut
// as any other.
//
// At the end of the process (the exit paths' record, FileCloseCallbacks, in
// which a list made with one lists itself) whatever is left goes at once,
// the list's folders with it: the names at once, and the blocks in a
// process of their own in the same way (FileCloseCallbacks::endProcess), so
// that the server ends without waiting for the disk (an hour's constant-Q,
// 7.5 GB, held the end 2.9 s).
//
// The files are cut by path, each reopened (without following a link) at
// the step that cuts it, so the list holds no descriptor between steps.
//
//   auto removals = std::make_shared<FileRemovals>();   // or (chunk, record)
//   TempFolder folder = TempFolder(dir).withRemovals(removals);
//   ...                                   // stores made in folder let go
//   while (!removals->step(20'000'000, clock)) {}
#pragma once

#include "foundation/Clock.h"
#include "storage/ClosingProcess.h"
#include "storage/Descriptor.h"
#include "storage/FileCloseCallbacks.h"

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
    // A file of at least these bytes is freed by a process of its own.
    static constexpr int64_t defaultElsewhereBytes = int64_t{64} << 20;
    // The files one such process holds at most: their descriptors are open
    // here too until it has started, beside the stores' (at most half the
    // process's limit, OpenDescriptors).
    static constexpr size_t filesPerCloser = 16;

    // A list that lists itself in `closes` while both live (none: not listed).
    explicit FileRemovals(int64_t chunkBytes = defaultChunkBytes, const std::weak_ptr<FileCloseCallbacks> &closes = {},
                          int64_t elsewhereBytes = defaultElsewhereBytes);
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
    // warning and not listed.
    void add(Leaving file);

    // Removes a file at once, by its name, unless that holds another file
    // now (logged as a warning, as is a failure). Sure only while the caller
    // holds the file open.
    static void removeAtOnce(const Leaving &file);

    // Hands the files to a process of their own (up to filesPerCloser of
    // them) when one is large or such a process still runs, then cuts and
    // removes what is left, oldest first, one chunk at a time, while less
    // than `budget` nanoseconds of `clock` have passed since the step began
    // (at least one chunk). Returns whether the list is empty (processes
    // freeing files may still run). A file that cannot be cut is removed
    // whole; a removal that fails is logged as a warning and the file is
    // given up.
    bool step(int64_t budget, const foundation::ClockFn &clock);

    // Forgets the bytes of the processes freeing files that have ended.
    void lookAtClosers();
    // Whether a process may still be freeing files handed over (as last
    // looked): the disk's free bytes may then grow by what it has freed,
    // while their bytes are still counted here.
    bool freeingElsewhere() const { return !closers_.empty(); }

    // Removes everything left without a budget, and the list's folders.
    void removeAll();

    // Hands up to `most` files, oldest first, to a process of their own
    // (ClosingProcess), the list's folders with the last of them: each file
    // is opened by its name in the list's folder (without following a link)
    // and checked to be the file handed over, the process started holding
    // them, and their names removed; the process frees their blocks as it
    // closes them. Their bytes count until it is seen to have ended
    // (lookAtClosers). Returns its process id; 0 when none was started, the
    // files then still listed (and none handed over when the list held only
    // files that were not its own or could not be opened, which are
    // forgotten or removed here).
    pid_t handOver(size_t most);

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
    // A folder of the list's own in the directory `parent`.
    struct OwnFolder {
        std::string parent;
        std::string path;
    };

    // A process freeing files, and the bytes they held.
    struct Closer {
        ClosingProcess process;
        int64_t bytes = 0;
    };

    std::optional<std::string> folderBeside(const std::string &path);
    bool freesElsewhere() const;
    void holdFoldersWhenEmpty(std::vector<Descriptor> &held) const;
    std::string freeNameIn(const std::string &folder, const std::string &path) const;
    bool cutChunk(Leaving &f, int fd, int64_t size);
    std::optional<Descriptor> openFront(int flags, struct stat &st);
    void removeFront();
    void dropFoldersWhenEmpty();

    int64_t chunkBytes_;
    int64_t elsewhereBytes_;
    bool elsewhere_ = true;  // until a process cannot be started
    std::deque<Held> files_;
    std::vector<Closer> closers_;
    int64_t closingBytes_ = 0;
    std::vector<OwnFolder> folders_;  // while the list holds files
    int64_t bytes_ = 0;
    CloseListing listing_;  // in the exit paths' record, when made with one
};

}  // namespace storage
