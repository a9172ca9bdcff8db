#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"
#include "storage/StorageLog.h"

#include <cerrno>
#include <deque>
#include <unistd.h>

namespace storage {

namespace {

std::deque<FileCloseCallbacks::Action> &actions() {
    static std::deque<FileCloseCallbacks::Action> list;
    return list;
}

}  // namespace

void FileCloseCallbacks::add(Action action) { actions().push_front(std::move(action)); }

void FileCloseCallbacks::callAll() {
    auto &list = actions();
    while (!list.empty()) {
        Action action = std::move(list.front());
        list.pop_front();
        try {
            action();
        } catch (const std::exception &e) {
            logError(LogCategory::SignalBits, "FileCloseCallbacks.callAll: close action failed: %1",
                     [&] { return Args{foundation::describeFailure(e)}; });
        }
    }
}

std::size_t FileCloseCallbacks::size() { return actions().size(); }

void removeFile(const std::string &path) {
    if (::unlink(path.c_str()) != 0) throw foundation::SysErr(errno, "unlink");
}

}  // namespace storage
