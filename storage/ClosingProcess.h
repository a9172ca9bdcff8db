// Processes of their own that free what the server lets go of, so that the
// time the system takes to free disk blocks is spent there: on a disk that
// discards what it frees, the last close of a file of gigabytes takes about
// 0.4 s a gigabyte, in the unlink or the last close alike, and even the
// removal of an empty folder waits for the discard of its one block behind
// whatever else is being freed. Nothing inside the server shortens that.
//
// Two kinds, both started with posix_spawn (no copy of the server's memory
// is made: the server waits only until the program has started), with
// their output and error on /dev/null and every descriptor of the server's
// closed in them but those named:
//
// - A holder (`holding`, the program /bin/cat) holds files whose names the
//   server removes meanwhile. Its input is a pipe whose other end the
//   server keeps. The server closes its own copies of the files first, then
//   the pipe (`release`); at that end of its input cat ends, and its end
//   closes the files' last descriptors, so the last close is always the
//   other process's. A server that ends abruptly closes the pipe too:
//   nothing is left held.
// - A folder's remover (`removing`, the program /bin/sh running
//   `read; exec rmdir`) removes a folder once nothing of it is being freed.
//   Its input is the read end of the folder's watch: a pipe whose write end
//   every holder of the folder's files keeps open, as the server does until
//   it hands the folder over. The input ends once they all have ended, and
//   only then is the folder removed: removing a folder while the files that
//   were in it are being freed makes the system walk their dying entries
//   until the disk has discarded their blocks (seconds, on the CPU).
//
//   std::vector<Descriptor> files = ...;            // names removed, or not yet
//   ClosingProcess::Start s = ClosingProcess::holding(programs, files, {watch});
//   if (!s.process) ...                             // s.failure says why
//   ... remove the names while both hold the files ...
//   s.process->release(files);                       // files is empty after
//   ... later: s.process->ended() (reaps it once it has)
#pragma once

#include "storage/Descriptor.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace storage {

// The programs the processes run; tests name others (one that cannot be
// started, say).
struct ClosingPrograms {
    std::string holder = "/bin/cat";
    std::string shell = "/bin/sh";
};

class ClosingProcess {
public:
    struct Start;

    // Starts a process that holds `files` as well (they stay open here) and
    // keeps `alsoKept` open, until released.
    static Start holding(const ClosingPrograms &programs, const std::vector<Descriptor> &files,
                         const std::vector<int> &alsoKept);

    // Starts a process that removes the folder at `path` once `watch`, the
    // read end of a pipe it takes as its input, ends. A folder with anything
    // in it stays.
    static Start removing(const ClosingPrograms &programs, const std::string &path, const Descriptor &watch);

    // Closes `files` here, which frees nothing while the process holds
    // them, then lets the process close its copies and end.
    void release(std::vector<Descriptor> &files);

    // Whether the process has ended; it is reaped the first time this
    // finds it ended.
    bool ended();
    // Its exit status once ended (128 and the signal when one ended it).
    int status() const { return status_; }

    pid_t pid() const { return pid_; }

private:
    ClosingProcess(pid_t pid, Descriptor go) : pid_(pid), go_(std::move(go)) {}
    static Start spawn(const std::string &program, const std::vector<std::string> &args, int input,
                       std::vector<int> kept, Descriptor go);

    pid_t pid_ = 0;
    Descriptor go_;  // a holder's input: its end tells it to close the files
    bool ended_ = false;
    int status_ = 0;
};

// A process started, or why none was: the program and the system's reason.
struct ClosingProcess::Start {
    std::optional<ClosingProcess> process;
    std::string program;
    std::string failure;
};

}  // namespace storage
