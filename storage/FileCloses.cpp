// The exit paths' closes: what the record still lists is closed, removed and
// counted here, above the files and removal lists that list themselves in it.
#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"
#include "storage/FileRemovals.h"
#include "storage/StorageLog.h"
#include "storage/TempBackingFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace storage {

namespace {

void runLogged(const FileCloseCallbacks::Action &action) {
    try {
        action();
    } catch (const std::exception &e) {
        logError(LogCategory::SignalBits, "FileCloseCallbacks.callAll: close action failed: %1",
                 [&] { return Args{foundation::describeFailure(e)}; });
    }
}

// The descriptors' files, whose names are gone, are closed by a child
// process, which closes everything else it inherits first and then ends;
// here they are closed as `held` goes, which frees nothing while the child
// holds them. Without a child they are closed here (and freed).
pid_t closeInChildProcess(const std::vector<Descriptor> &held) {
    if (held.empty()) return 0;
    std::vector<int> keep;
    for (const Descriptor &fd : held) keep.push_back(fd.get());
    std::sort(keep.begin(), keep.end());
    const pid_t child = ::fork();
    if (child < 0) {
        logWarning(LogCategory::SignalBits, "FileCloseCallbacks.endProcess: no child process (%1): freeing here",
                   [&] { return Args{foundation::SysErr(errno, "fork").message()}; });
        return 0;
    }
    if (child > 0) return child;
    // The child: only system calls that are safe after a fork.
    unsigned int from = 0;
    for (const int fd : keep) {
        if (static_cast<unsigned int>(fd) > from) ::close_range(from, static_cast<unsigned int>(fd) - 1, 0);
        from = static_cast<unsigned int>(fd) + 1;
    }
    ::close_range(from, ~0U, 0);
    for (const int fd : keep) ::close(fd);
    ::_exit(0);
}

}  // namespace

int FileCloseCallbacks::endProcess() {
    closeAll();
    std::vector<Descriptor> held;
    for (const auto &[key, r] : removals_) r->removeNamesHolding(held);
    return closeInChildProcess(held);
}

void FileCloseCallbacks::callAll() {
    closeAll();
    for (const auto &[key, r] : removals_) r->removeAll();
}

void FileCloseCallbacks::closeAll() {
    while (!actions_.empty()) {
        Action action = std::move(actions_.front());
        actions_.pop_front();
        runLogged(action);
    }
    // Closing leaves a file listed until its owner lets it go.
    const std::map<int64_t, TempBackingFile *> open = files_;
    for (const auto &[key, f] : open) runLogged([file = f] { TempBackingFileFn::close(*file); });
}

std::size_t FileCloseCallbacks::size() const {
    return actions_.size() + static_cast<std::size_t>(std::count_if(files_.begin(), files_.end(), [](const auto &f) {
               return !f.second->isClosed();
           }));
}

}  // namespace storage
