// The naming state of the temporary files made through one temporary folder
// and its copies (TempFolder::names): the stamp the names carry, the number
// of the next name in a named folder, the source of the random suffixes of
// names under /tmp, seeded at the first such name, and where the files made
// under them are now (OwnFiles). The server's folder has one for the
// process; the names it gives are described in TempBackingFile.h.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

namespace storage {

// What tells a server's names from other servers' in a folder, written
// "P-S" in them: a process id and a start time in clock ticks after boot.
// Servers in other pid namespaces may have the same pair, so a server's
// stamp is its own only once it has claimed it with its mark
// (TempBackingFileFn::markServer, ServerMark.h).
struct Stamp {
    int64_t process = 0;
    int64_t start = 0;
    auto operator<=>(const Stamp &) const = default;
};

// This process's id and start time (field 22 of /proc/self/stat; 0 when it
// cannot be read). Defined beside the names, in TempBackingFile.cpp.
Stamp ownStamp();

// The server's own files, from its own records: every file made under the
// names (its path, device and inode, so that a file put at its name later
// is not taken for it), its path moved along when a removal list takes it
// into its folder, and the blocks that processes of a removal list hold for
// the server once its names are gone, until they end. What the folder's
// room adds to its free bytes (Room.h), found without looking at any other
// entry of the folder.
class OwnFiles {
public:
    // A file made at `path`, or moved there: a file listed already by its
    // device and inode takes the new path.
    void at(std::string path, dev_t device, ino_t inode);
    // The blocks (`bytes`) of files a process of the server's own (a child,
    // not yet reaped) holds for it, whose names are gone; counted until the
    // process has ended, and forgotten once it is reaped (`reaped`).
    void heldBy(pid_t process, int64_t bytes) { holders_.push_back({process, bytes}); }
    void reaped(pid_t process);
    // The bytes the files take on the disk, by their blocks as du counts
    // them, with those the processes that have not ended hold. A file no
    // longer at its name (removed), or whose name holds another file now, is
    // forgotten.
    int64_t bytes();
    // Whether a process holding files has not ended: it may be freeing them
    // now, and what it has freed so far cannot be told from room that came.
    bool freeing() const;

private:
    struct File {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    struct Holder {
        pid_t process;
        int64_t bytes;
    };

    std::vector<File> files_;
    std::vector<Holder> holders_;
    size_t counted_ = 0;  // files listed after the last count (bytes)
};

struct TempNames {
    // The stamp of every name made through the folder (files, removal
    // folders): the process's own until the server claims one at start-up,
    // before its first name.
    Stamp stamp = ownStamp();
    int64_t counter = 0;                         // N of the next "T-P-S-N" name
    std::optional<std::mt19937_64> suffixes;     // none until the first name under /tmp
    OwnFiles own;                                // the files made under these names
};

}  // namespace storage
