#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"
#include "storage/FileRemovals.h"
#include "storage/StorageLog.h"
#include "storage/TempBackingFile.h"

#include <cerrno>
#include <algorithm>
#include <deque>
#include <map>
#include <unistd.h>

namespace storage {

namespace {

std::deque<FileCloseCallbacks::Action> &actions() {
    static std::deque<FileCloseCallbacks::Action> list;
    return list;
}

struct ListedFiles {
    std::map<int64_t, TempBackingFile *> byKey;
    std::map<int64_t, FileRemovals *> removalsByKey;
    int64_t nextKey = 0;
};

ListedFiles &files() {
    static ListedFiles listed;
    return listed;
}

void runLogged(const FileCloseCallbacks::Action &action) {
    try {
        action();
    } catch (const std::exception &e) {
        logError(LogCategory::SignalBits, "FileCloseCallbacks.callAll: close action failed: %1",
                 [&] { return Args{foundation::describeFailure(e)}; });
    }
}

}  // namespace

void FileCloseCallbacks::add(Action action) { actions().push_front(std::move(action)); }

void FileCloseCallbacks::callAll() {
    closeAll();
    for (const auto &[key, r] : files().removalsByKey) r->removeAll();
}

void FileCloseCallbacks::closeAll() {
    auto &list = actions();
    while (!list.empty()) {
        Action action = std::move(list.front());
        list.pop_front();
        runLogged(action);
    }
    // Closing leaves a file listed until its owner lets it go.
    const std::map<int64_t, TempBackingFile *> open = files().byKey;
    for (const auto &[key, f] : open) runLogged([file = f] { TempBackingFileFn::close(*file); });
}

std::size_t FileCloseCallbacks::size() {
    const auto &listed = files().byKey;
    return actions().size() + static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(), [](const auto &f) {
               return !f.second->isClosed();
           }));
}

int64_t FileCloseCallbacks::list(TempBackingFile *file) {
    ListedFiles &listed = files();
    const int64_t key = listed.nextKey++;
    listed.byKey.emplace(key, file);
    return key;
}

void FileCloseCallbacks::unlist(int64_t key) { files().byKey.erase(key); }

int64_t FileCloseCallbacks::listRemovals(FileRemovals *removals) {
    ListedFiles &listed = files();
    const int64_t key = listed.nextKey++;
    listed.removalsByKey.emplace(key, removals);
    return key;
}

void FileCloseCallbacks::unlistRemovals(int64_t key) { files().removalsByKey.erase(key); }

void removeFile(const std::string &path) {
    if (::unlink(path.c_str()) != 0) throw foundation::SysErr(errno, "unlink");
}

}  // namespace storage
