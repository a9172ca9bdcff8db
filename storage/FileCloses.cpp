// The exit paths' closes: what the record still lists is closed, removed and
// counted here, above the files and removal lists that list themselves in it.
#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"
#include "storage/FileRemovals.h"
#include "storage/StorageLog.h"
#include "storage/TempBackingFile.h"

#include <algorithm>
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

}  // namespace

int FileCloseCallbacks::endProcess() {
    closeAll();
    int last = 0;
    for (const auto &[key, r] : removals_)
        if (const pid_t pid = r->handOverAll()) last = pid;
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
