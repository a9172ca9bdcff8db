#include "storage/ClosingProcess.h"

#include "foundation/Failure.h"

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
// its input is `input`, its output and error /dev/null, the descriptors
// kept stay open (without close-on-exec) and every other one is closed.
Actions actionsKeeping(std::vector<int> keep, int input) {
    Actions actions(new posix_spawn_file_actions_t);
    if (::posix_spawn_file_actions_init(actions.get()) != 0) {
        delete actions.release();
        return nullptr;
    }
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

ClosingProcess::Start notStarted(const std::string &program, int err) {
    return {std::nullopt, program, foundation::SysErr(err, "posix_spawn").message()};
}

// The shell's text for a folder's remover: wait for the end of the input,
// then remove the folder ($1) if it is empty.
constexpr const char *removeOnceEnded = "read -r _; exec rmdir -- \"$1\"";

}  // namespace

ClosingProcess::Start ClosingProcess::spawn(const std::string &program, const std::vector<std::string> &args,
                                            int input, std::vector<int> kept, Descriptor go) {
    const Actions actions = actionsKeeping(std::move(kept), input);
    if (!actions) return notStarted(program, ENOMEM);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char *envp[] = {path, nullptr};
    pid_t pid = 0;
    if (const int err = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp); err != 0)
        return notStarted(program, err);
    return {ClosingProcess(pid, std::move(go)), program, {}};
}

ClosingProcess::Start ClosingProcess::holding(const ClosingPrograms &programs, const std::vector<Descriptor> &files,
                                              const std::vector<int> &alsoKept) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return notStarted(programs.holder, errno);
    const Descriptor input(ends[0]);
    Descriptor go(ends[1]);
    std::vector<int> kept = alsoKept;
    for (const Descriptor &fd : files) kept.push_back(fd.get());
    return spawn(programs.holder, {"cat"}, input.get(), std::move(kept), std::move(go));
}

ClosingProcess::Start ClosingProcess::removing(const ClosingPrograms &programs, const std::string &path,
                                               const Descriptor &watch) {
    return spawn(programs.shell, {"sh", "-c", removeOnceEnded, "sh", path}, watch.get(), {}, Descriptor());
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
    if (found == pid_) status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return ended_;
}

}  // namespace storage
