// Processes of their own that free what the server lets go of, so that the
// time the system takes to free disk blocks is spent there: on a disk that
// discards what it frees, the last close of a file of gigabytes takes about
// 0.4 s a gigabyte, in the unlink or the last close alike, and even the
// removal of an empty folder waits for the discard of its one block behind
// whatever else is being freed. Nothing inside the server shortens that.
//
// Two kinds, both started with posix_spawn (no copy of the server's memory
// is made: the server waits only until the program has started), each in a
// session of its own (so that a terminal's Ctrl-C or hang-up, which reaches
// the server's process group, never stops one part way), with their output
// and error on /dev/null and every descriptor of the server's closed in
// them but those named:
//
// - A holder (`holding`, the shell running `read; exec 3<&- ...`) holds
//   files whose names the server removes meanwhile, on its descriptors 3 to
//   8, and on descriptor 9 the folder they were in, locked shared (flock)
//   through the server's own open of it. Its input is a pipe whose other
//   end the server keeps. The server closes its own copies of the files
//   first, then the pipe (`release`); at that end of its input the holder
//   closes the files, one call each, and each call returns only once the
//   system has freed that file's blocks; only then does it end, which
//   closes the folder and so lets its lock go. So the last close of a file
//   is always the other process's, and the folder is unlocked only after
//   the files are free. (A holder that simply ended, as cat did, closed
//   everything at once as it ended, the folder among the rest, in an order
//   of the system's: the folder's remover could then remove the folder
//   while the files were still being freed, see below.) A server that ends
//   abruptly closes the pipe too: nothing is left held.
// - A folder's remover (`removing`, the shell opening the folder, then
//   running `flock -x` on that descriptor and `rmdir`) removes a folder once
//   nothing of it is being freed: it waits
//   for the folder's exclusive lock, which it gets once every holder of
//   the shared one (the server, until it hands the folder over, and every
//   process holding files of it, of this server or of an ended one) has
//   let it go, and removes the folder holding it. The removal of a folder
//   holds the folder above it, the temporary folder, for as long as the
//   system walks the entries of files in it that are still being freed,
//   which lasts until the disk has discarded their blocks (seconds, on the
//   CPU): every name created, opened or listed in the temporary folder, by
//   the server or any other program, waited as long. A folder that has gone
//   (another remover took it) fails the shell's open: nothing is made at
//   its name, and the status is not 0.
//
//   std::vector<Descriptor> files = ...;            // names removed, or not yet
//   ClosingProcess::Start s = ClosingProcess::holding(programs, files, folder.get());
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

// The programs the processes run, each a shell given its text with -c;
// tests name others (one that cannot be started, say, or a holder that
// ends only when told).
struct ClosingPrograms {
    std::string holder = "/bin/sh";
    std::string shell = "/bin/sh";
};

class ClosingProcess {
public:
    struct Start;

    // The files a holder takes at most (its descriptors 3 to 8: the shell
    // names descriptors by one digit).
    static constexpr size_t mostFiles = 6;

    // Starts a process that holds `files` as well (they stay open here; at
    // most mostFiles) and keeps `folder`, the descriptor of the folder they
    // were in, locked shared (none when negative), until released.
    static Start holding(const ClosingPrograms &programs, const std::vector<Descriptor> &files, int folder);

    // Starts a process that removes the folder at `path` once it can lock
    // it for itself alone (flock -x). A folder with anything in it stays;
    // nothing is made at `path` when it has gone.
    static Start removing(const ClosingPrograms &programs, const std::string &path);

    // Closes `files` here, which frees nothing while the process holds
    // them, then lets the process close its copies and end.
    void release(std::vector<Descriptor> &files);

    // Whether the process has ended; it is reaped the first time this
    // finds it ended.
    bool ended();
    // Its exit status once ended (128 and the signal when one ended it),
    // and the signal that ended it (0: it exited).
    int status() const { return status_; }
    int signal() const { return signal_; }

    pid_t pid() const { return pid_; }

private:
    ClosingProcess(pid_t pid, Descriptor go) : pid_(pid), go_(std::move(go)) {}
    static Start spawn(const std::string &program, const char *text, const std::vector<std::string> &args,
                       const std::vector<int> &placed, Descriptor go);

    pid_t pid_ = 0;
    Descriptor go_;  // a holder's input: its end tells it to close the files
    bool ended_ = false;
    int status_ = 0;
    int signal_ = 0;
};

// A process started, or why none was: the program and the system's reason.
struct ClosingProcess::Start {
    std::optional<ClosingProcess> process;
    std::string program;
    std::string failure;
};

}  // namespace storage
