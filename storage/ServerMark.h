// A server's mark in its named temporary folder, by which the servers that
// share the folder know that it still runs: an empty file "live-P-S" (P and
// S as in the names of its files, TempBackingFile.h) that the server holds
// locked (flock) from its start to its end. The lock goes with the process
// however it ends, and it is seen the same from every pid namespace: a
// server in another namespace (a container sharing the system's temporary
// folder), whose process id means nothing here or names another process,
// is still seen to run. The start-up sweep of the folder
// (TempBackingFileFn::removeStaleFiles) judges the names of a maker by its
// mark when there is one; the names of a maker without one (a server whose
// mark could not be made) by its process id and start time, as before.
//
//   std::optional<ServerMark> mark = TempBackingFileFn::markServer(dir);
//   ...                                  // the server runs
//   mark.reset();                        // its end: the file goes
#pragma once

#include "storage/Descriptor.h"

#include <string>
#include <sys/types.h>

namespace storage {

class ServerMark {
public:
    // The mark at `path`, held locked through `locked`, the file's device
    // and inode.
    ServerMark(std::string path, Descriptor locked, dev_t device, ino_t inode);
    // Removes the file, when its name still holds it; the lock goes with
    // the descriptor.
    ~ServerMark();
    ServerMark(ServerMark &&other) noexcept;
    ServerMark &operator=(ServerMark &&) = delete;
    ServerMark(const ServerMark &) = delete;
    ServerMark &operator=(const ServerMark &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
    Descriptor locked_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace storage
