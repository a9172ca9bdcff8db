/*
 * Fills the exit paths' record: close actions go to the head of a deque, while backing files and
 * removal lists sit in maps under keys drawn from one shared counter, so each key is new.
 */
#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"

#include <cerrno>
#include <unistd.h>

namespace storage {

// callAll, closeAll and size are in FileCloses.cpp, above the files they close.

void FileCloseCallbacks::add(Action action) { actions_.push_front(std::move(action)); }

// Keys only rise, so the map's own order is the order of listing that closeAll follows.
int64_t FileCloseCallbacks::list(TempBackingFile *file) {
    const int64_t key = nextKey_++;
    files_.emplace(key, file);
    return key;
}

void FileCloseCallbacks::unlist(int64_t key) { files_.erase(key); }

int64_t FileCloseCallbacks::listRemovals(FileRemovals *removals) {
    const int64_t key = nextKey_++;
    removals_.emplace(key, removals);
    return key;
}

void FileCloseCallbacks::unlistRemovals(int64_t key) { removals_.erase(key); }

// When the record has already gone, lock yields null and nothing is unlisted.
void CloseListing::unlistFile() const {
    if (const std::shared_ptr<FileCloseCallbacks> record = record_.lock()) record->unlist(key_);
}

void CloseListing::unlistRemovals() const {
    if (const std::shared_ptr<FileCloseCallbacks> record = record_.lock()) record->unlistRemovals(key_);
}

void removeFile(const std::string &path) {
    if (::unlink(path.c_str()) != 0) throw foundation::SysErr(errno, "unlink");
}

}  // namespace storage
