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

struct AttributesDeleter {
    void operator()(posix_spawnattr_t *a) const {
        ::posix_spawnattr_destroy(a);
        delete a;
    }
};
using Attributes = std::unique_ptr<posix_spawnattr_t, AttributesDeleter>;

// The first descriptor a process's own layout leaves alone.
constexpr int layoutEnd = 10;
// Where a holder takes its files, and their folder.
constexpr int firstFile = 3;
constexpr int folderAt = 9;

// What the new process does with its descriptors before the program starts:
// descriptor k is `placed[k]` of this process (none where negative), input
// is /dev/null when none is placed, output and error are /dev/null, and
// every other descriptor is closed. Each one placed is first copied to a
// number above the layout that none of them has, so that placing one never
// overwrites another still to be placed.
Actions actionsPlacing(const std::vector<int> &placed) {
    Actions actions(new posix_spawn_file_actions_t);
    if (::posix_spawn_file_actions_init(actions.get()) != 0) {
        delete actions.release();
        return nullptr;
    }
    posix_spawn_file_actions_t *a = actions.get();
    const int size = static_cast<int>(placed.size());
    std::vector<int> copies(placed.size(), -1);
    bool made = true;
    int spare = layoutEnd;
    for (int k = 0; k < size; ++k) {
        if (placed[k] < 0) continue;
        while (std::find(placed.begin(), placed.end(), spare) != placed.end()) ++spare;
        copies[k] = spare++;
        made = made && ::posix_spawn_file_actions_adddup2(a, placed[k], copies[k]) == 0;
    }
    for (int k = 0; k < size; ++k)
        if (copies[k] >= 0) made = made && ::posix_spawn_file_actions_adddup2(a, copies[k], k) == 0;
    if (placed.empty() || placed[0] < 0)
        made = made && ::posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0) == 0;
    made = made && ::posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           ::posix_spawn_file_actions_adddup2(a, 1, 2) == 0;
    // Closing a descriptor that is not open is passed over.
    for (int k = firstFile; k < size; ++k)
        if (placed[k] < 0) made = made && ::posix_spawn_file_actions_addclose(a, k) == 0;
    made = made && ::posix_spawn_file_actions_addclosefrom_np(a, std::max(size, firstFile)) == 0;
    if (!made) return nullptr;
    return actions;
}

// A session of its own: no terminal's signal reaches the process.
Attributes sessionOfItsOwn() {
    Attributes attributes(new posix_spawnattr_t);
    if (::posix_spawnattr_init(attributes.get()) != 0) {
        delete attributes.release();
        return nullptr;
    }
    if (::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID) != 0) return nullptr;
    return attributes;
}

ClosingProcess::Start notStarted(const std::string &program, int err) {
    return {std::nullopt, program, foundation::SysErr(err, "posix_spawn").message()};
}

// The shell's text for a holder: wait for the end of the input, then close
// the files, each close returning once the system has freed the file; the
// folder, and its lock, close as the shell ends, after them.
constexpr const char *closeOnceReleased = "read -r _; exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&-";
static_assert(ClosingProcess::mostFiles == folderAt - firstFile);

// The shell's text for a folder's remover: open the folder ($1), wait until
// nobody else holds it locked, then remove it, if it is empty, holding the
// lock. A folder that has gone fails the open, which makes nothing at its
// name (flock given the path makes a file there).
constexpr const char *removeOnceUnlocked = "exec 9<\"$1\" && flock -x 9 && exec rmdir -- \"$1\"";

}  // namespace

ClosingProcess::Start ClosingProcess::spawn(const std::string &program, const char *text,
                                            const std::vector<std::string> &args, const std::vector<int> &placed,
                                            Descriptor go) {
    const Actions actions = actionsPlacing(placed);
    const Attributes attributes = sessionOfItsOwn();
    if (!actions || !attributes) return notStarted(program, ENOMEM);
    std::vector<char *> argv{const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(text),
                             const_cast<char *>("sh")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char *envp[] = {path, nullptr};
    pid_t pid = 0;
    if (const int err = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp);
        err != 0)
        return notStarted(program, err);
    return {ClosingProcess(pid, std::move(go)), program, {}};
}

ClosingProcess::Start ClosingProcess::holding(const ClosingPrograms &programs, const std::vector<Descriptor> &files,
                                              int folder) {
    if (files.size() > mostFiles) return notStarted(programs.holder, EMFILE);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return notStarted(programs.holder, errno);
    const Descriptor input(ends[0]);
    Descriptor go(ends[1]);
    std::vector<int> placed(layoutEnd, -1);
    placed[0] = input.get();
    for (size_t k = 0; k < files.size(); ++k) placed[firstFile + k] = files[k].get();
    placed[folderAt] = folder;
    return spawn(programs.holder, closeOnceReleased, {}, placed, std::move(go));
}

ClosingProcess::Start ClosingProcess::removing(const ClosingPrograms &programs, const std::string &path) {
    return spawn(programs.shell, removeOnceUnlocked, {path}, {}, Descriptor());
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
    if (found == pid_) {
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        status_ = signal_ != 0 ? 128 + signal_ : WEXITSTATUS(status);
    }
    return ended_;
}

}  // namespace storage
