// The exit paths' closes: what the record still lists is closed, removed and
// counted here, above the files and removal lists that list themselves in it.
#include "storage/FileCloseCallbacks.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "storage/FileRemovals.h"
#include "storage/StorageLog.h"
#include "storage/TempBackingFile.h"

#include <unistd.h>

#include <algorithm>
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

// How long the end waits for the processes freeing what the lists let go,
// which free `bytes`: the first process of a pid namespace (a container's
// main process) takes every other process of the namespace with it when it
// ends, so it outlives them, at most `outlivedAtMost`; any other waits only
// when they free little, so that the folder is empty when its end is seen,
// and ends at once when they free much (the disk takes about 0.4 s a
// gigabyte), leaving them to finish.
std::chrono::milliseconds endWait(bool firstOfNamespace, int64_t bytes) {
    if (firstOfNamespace) return FileCloseCallbacks::outlivedAtMost;
    return bytes <= FileCloseCallbacks::waitedForAtMostBytes ? FileCloseCallbacks::waitedAtMost
                                                             : std::chrono::milliseconds(0);
}

}  // namespace

void FileCloseCallbacks::endProcess() {
    closeAll();
    int64_t freeing = 0;
    for (const auto &[key, r] : removals_) {
        r->handOverAll();
        freeing += r->bytes();
    }
    const bool firstOfNamespace = ::getpid() == 1;
    if (waitForRemovals(endWait(firstOfNamespace, freeing)) || !firstOfNamespace) return;
    logWarning(LogCategory::SignalBits,
               "FileCloseCallbacks.endProcess: processes freeing files still run after %1 s: they end with this "
               "namespace's first process",
               [&] { return Args{std::to_string(FileCloseCallbacks::outlivedAtMost.count())}; });
}

bool FileCloseCallbacks::waitForRemovals(std::chrono::milliseconds atMost) {
    const auto end = std::chrono::steady_clock::now() + atMost;
    const foundation::ClockFn clock = [] { return foundation::Clock::now(); };
    for (;;) {
        bool done = true;
        for (const auto &[key, r] : removals_) {
            r->step(0, clock);
            done = done && r->done();
        }
        if (done || std::chrono::steady_clock::now() >= end) return done;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
