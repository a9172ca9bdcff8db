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
// At the end of the process (the exit paths' record, FileCloseCallbacks, in
// which a list made with one lists itself) whatever is left goes at once,
// the list's folders with it: the names at once, and the blocks, which on a
// disk that discards what is freed take the system about 0.4 s a gigabyte to
// give back (an hour's constant-Q, 7.5 GB, 2.9 s), in a process of their
// own (FileCloseCallbacks::endProcess), so that the server ends without
// waiting for the disk.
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

    // A list that lists itself in `closes` while both live (none: not listed).
    explicit FileRemovals(int64_t chunkBytes = defaultChunkBytes, const std::weak_ptr<FileCloseCallbacks> &closes = {});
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

    // Cuts and removes files, oldest first, one chunk at a time, while less
    // than `budget` nanoseconds of `clock` have passed since the step began
    // (at least one chunk). Returns whether the list is empty. A file that
    // cannot be cut is removed whole; a removal that fails is logged as a
    // warning and the file is given up.
    bool step(int64_t budget, const foundation::ClockFn &clock);

    // Removes everything left without a budget, and the list's folders.
    void removeAll();

    // Removes the names of everything left, and the list's folders, keeping
    // each file open in `held`: the file is opened by its name in the list's
    // folder (without following a link) and checked to be the file handed
    // over before its name goes, so its blocks go when the last of its
    // descriptors closes. A file that cannot be opened (no descriptor left,
    // say) is removed as removeAll would; one that is not the file handed
    // over is left alone.
    void removeNamesHolding(std::vector<Descriptor> &held);

    // Bytes the files still hold on disk, and how many there are.
    int64_t bytes() const { return bytes_; }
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

    std::optional<std::string> folderBeside(const std::string &path);
    std::string freeNameIn(const std::string &folder, const std::string &path) const;
    bool cutChunk(Leaving &f, int fd, int64_t size);
    std::optional<Descriptor> openFront(int flags, struct stat &st);
    void removeFront();
    void dropFoldersWhenEmpty();

    int64_t chunkBytes_;
    std::deque<Held> files_;
    std::vector<OwnFolder> folders_;  // while the list holds files
    int64_t bytes_ = 0;
    CloseListing listing_;  // in the exit paths' record, when made with one
};

}  // namespace storage
