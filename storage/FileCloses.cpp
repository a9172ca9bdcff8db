// The exit paths' closes: what the record still lists is closed, removed and
// counted here, above the files and removal lists that list themselves in it.
#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"
#include "storage/FileRemovals.h"
#include "storage/StorageLog.h"
#include "storage/TempBackingFile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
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

// The first process of a pid namespace (a container's main process) takes
// every other process of the namespace with it when it ends, its closing
// processes included: it outlives them, reaping them (and whatever else the
// namespace hands it) as they end, for at most `outlivedAtMost`. What is left
// then is taken by the next server's start-up sweep.
void outliveClosersIfFirst() {
    if (::getpid() != 1) return;
    const auto end = std::chrono::steady_clock::now() + FileCloseCallbacks::outlivedAtMost;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended < 0 && errno != EINTR) return;  // no children left
        if (ended <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    logWarning(LogCategory::SignalBits,
               "FileCloseCallbacks.endProcess: processes freeing files still run after %1 s: they end with this "
               "namespace's first process",
               [&] { return Args{std::to_string(FileCloseCallbacks::outlivedAtMost.count())}; });
}

}  // namespace

int FileCloseCallbacks::endProcess() {
    closeAll();
    int last = 0;
    for (const auto &[key, r] : removals_)
        if (const pid_t pid = r->handOverAll()) last = pid;
    outliveClosersIfFirst();
    return last;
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
