// A process of its own that holds files and closes them, so that the time
// the system takes to free their blocks is spent there: on a disk that
// discards what it frees, the last close of a file of gigabytes takes about
// 0.4 s a gigabyte, in the unlink or the last close alike, and nothing
// inside the server shortens it.
//
// The process is /bin/cat, started with posix_spawn (no copy of the
// server's memory is made: the server waits only until the program has
// started) with nothing but the files: its output and error go to
// /dev/null, every other descriptor the server has is closed in it, and
// its input is a pipe whose other end the server keeps. The server closes
// its own copies of the files first, then the pipe; at that end of its input
// cat ends, and its end closes the files' last descriptors. So the last
// close is always the other process's, whatever the two do meanwhile. A
// server that ends abruptly closes the pipe too: nothing is left held.
//
//   std::vector<Descriptor> files = ...;            // names removed, or not yet
//   std::optional<ClosingProcess> closer = ClosingProcess::start(files);
//   if (!closer) ...                                // close them here instead
//   ... remove the names while both hold the files ...
//   closer->release(files);                          // files is empty after
//   ... later: closer->ended() (reaps it once it has)
#pragma once

#include "storage/Descriptor.h"

#include <optional>
#include <sys/types.h>
#include <vector>

namespace storage {

class ClosingProcess {
public:
    // Starts a process that holds `files` as well (they stay open here).
    // Nothing when no process can be started (logged as a warning).
    static std::optional<ClosingProcess> start(const std::vector<Descriptor> &files);

    // Closes `files` here, which frees nothing while the process holds
    // them, then lets the process close its copies and end.
    void release(std::vector<Descriptor> &files);

    // Whether the process has ended; it is reaped the first time this
    // finds it ended.
    bool ended();

    pid_t pid() const { return pid_; }

private:
    ClosingProcess(pid_t pid, Descriptor go) : pid_(pid), go_(std::move(go)) {}

    pid_t pid_ = 0;
    Descriptor go_;  // the process's input: its end tells it to close the files
    bool ended_ = false;
};

}  // namespace storage
