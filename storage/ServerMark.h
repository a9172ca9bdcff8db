// A server's mark in its named temporary folder, by which the servers that
// share the folder know that it still runs: an empty file "live-P-S" (P-S
// the stamp of its names, TempNames.h) of mode 0600 that the server made
// exclusively and holds locked (flock) from its start to its end. The lock goes with the
// process however it ends, and it is seen the same from every pid
// namespace: a server in another namespace (a container sharing the
// system's temporary folder), whose process id means nothing here or names
// another process, is still seen to run. Made exclusively, a mark is also
// the server's claim to its stamp: two servers whose process ids and start
// times are the same (each the first process of its own pid namespace,
// started within one clock tick) cannot both hold one, and the second
// claims another stamp (TempBackingFileFn::markServer). The start-up sweep
// of the folder (TempBackingFileFn::removeStaleFiles) takes a stamp's names
// only while its mark is there and nobody holds it (a server killed leaves
// it so); the names of a server whose mark could not be made stay.
//
//   std::optional<ServerMark> mark = TempBackingFileFn::markServer(dir, names);
//   ...                                  // the server runs
//   mark.reset();                        // its end: the file goes
#pragma once

#include "storage/Descriptor.h"

#include <string>
#include <sys/types.h>

namespace storage {

class ServerMark {
public:
    // The mark just made at `path` and opened through `made`, from now on
    // this holder's: it goes with it.
    ServerMark(std::string path, Descriptor made);
    // Removes the file, when its name still holds it; the lock goes with
    // the descriptor.
    ~ServerMark();
    ServerMark(ServerMark &&other) noexcept;
    ServerMark &operator=(ServerMark &&) = delete;
    ServerMark(const ServerMark &) = delete;
    ServerMark &operator=(const ServerMark &) = delete;

    const std::string &path() const { return path_; }
    // Whether the name still holds the file made (no other process removed
    // it, or put another in its place).
    bool named() const;

private:
    std::string path_;
    Descriptor held_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace storage
