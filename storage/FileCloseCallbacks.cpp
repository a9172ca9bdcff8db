#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"
#include "storage/FileCloseRecord.h"

#include <cerrno>
#include <unistd.h>

namespace storage {

// callAll, closeAll and size are in FileCloses.cpp, above the files they close.

void FileCloseCallbacks::add(Action action) { detail::closeActions().push_front(std::move(action)); }

int64_t FileCloseCallbacks::list(TempBackingFile *file) {
    detail::ListedFiles &listed = detail::listedFiles();
    const int64_t key = listed.nextKey++;
    listed.byKey.emplace(key, file);
    return key;
}

void FileCloseCallbacks::unlist(int64_t key) { detail::listedFiles().byKey.erase(key); }

int64_t FileCloseCallbacks::listRemovals(FileRemovals *removals) {
    detail::ListedFiles &listed = detail::listedFiles();
    const int64_t key = listed.nextKey++;
    listed.removalsByKey.emplace(key, removals);
    return key;
}

void FileCloseCallbacks::unlistRemovals(int64_t key) { detail::listedFiles().removalsByKey.erase(key); }

void removeFile(const std::string &path) {
    if (::unlink(path.c_str()) != 0) throw foundation::SysErr(errno, "unlink");
}

}  // namespace storage
