#include "storage/ClosingProcess.h"

#include "foundation/Failure.h"
#include "storage/StorageLog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace storage {

namespace {

struct ActionsDeleter {
    void operator()(posix_spawn_file_actions_t *a) const {
        ::posix_spawn_file_actions_destroy(a);
        delete a;
    }
};
using Actions = std::unique_ptr<posix_spawn_file_actions_t, ActionsDeleter>;

// What the new process does with its descriptors before the program starts:
// its input is `input`, its output and error /dev/null, the files stay open
// (without close-on-exec) and every other descriptor is closed.
Actions actionsKeeping(const std::vector<Descriptor> &files, int input) {
    Actions actions(new posix_spawn_file_actions_t);
    if (::posix_spawn_file_actions_init(actions.get()) != 0) {
        delete actions.release();
        return nullptr;
    }
    std::vector<int> keep;
    for (const Descriptor &fd : files) keep.push_back(fd.get());
    std::sort(keep.begin(), keep.end());
    posix_spawn_file_actions_t *a = actions.get();
    bool made = ::posix_spawn_file_actions_adddup2(a, input, 0) == 0 &&
                ::posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                ::posix_spawn_file_actions_adddup2(a, 1, 2) == 0;
    int next = 3;
    for (const int fd : keep) {
        // Closing a descriptor that is not open is passed over.
        for (; made && next < fd; ++next) made = ::posix_spawn_file_actions_addclose(a, next) == 0;
        // A descriptor copied onto itself loses its close-on-exec.
        made = made && ::posix_spawn_file_actions_adddup2(a, fd, fd) == 0;
        next = fd + 1;
    }
    made = made && ::posix_spawn_file_actions_addclosefrom_np(a, next) == 0;
    if (!made) return nullptr;
    return actions;
}

void logNoProcess(int err) {
    logWarning(LogCategory::SignalBits, "ClosingProcess: no process to close files in (%1): closing them here",
               [&] { return Args{foundation::SysErr(err, "posix_spawn").message()}; });
}

}  // namespace

std::optional<ClosingProcess> ClosingProcess::start(const std::vector<Descriptor> &files) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        logNoProcess(errno);
        return std::nullopt;
    }
    const Descriptor input(ends[0]);
    Descriptor go(ends[1]);
    const Actions actions = actionsKeeping(files, input.get());
    if (!actions) {
        logNoProcess(ENOMEM);
        return std::nullopt;
    }
    char name[] = "cat";
    char *argv[] = {name, nullptr};
    char *envp[] = {nullptr};
    pid_t pid = 0;
    if (const int err = ::posix_spawn(&pid, "/bin/cat", actions.get(), nullptr, argv, envp); err != 0) {
        logNoProcess(err);
        return std::nullopt;
    }
    return ClosingProcess(pid, std::move(go));
}

void ClosingProcess::release(std::vector<Descriptor> &files) {
    files.clear();
    go_ = Descriptor();
}

bool ClosingProcess::ended() {
    if (ended_) return true;
    int status = 0;
    const pid_t found = ::waitpid(pid_, &status, WNOHANG);
    ended_ = found == pid_ || (found < 0 && errno == ECHILD);
    return ended_;
}

}  // namespace storage
