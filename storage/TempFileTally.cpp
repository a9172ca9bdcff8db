/*
 * Sums the on-disk extents of backing files held only weakly; add, bytes and files each prune
 * first, so a file destroyed or closed stops counting at the next call.
 */
#include "storage/TempFileTally.h"

#include "storage/TempBackingFile.h"

#include <algorithm>

namespace storage {

void TempFileTally::add(const std::shared_ptr<TempBackingFile> &file) {
    prune();
    files_.push_back(file);
}

void TempFileTally::prune() {
    std::erase_if(files_, [](const std::weak_ptr<TempBackingFile> &f) {
        const std::shared_ptr<TempBackingFile> held = f.lock();
        // A closed file is dropped even while a store still holds it.
        return !held || held->isClosed();
    });
}

int64_t TempFileTally::bytes() {
    prune();
    int64_t total = 0;
    for (const auto &f : files_)
        if (const std::shared_ptr<TempBackingFile> held = f.lock()) total += held->file().extent;
    return total;
}

int64_t TempFileTally::files() {
    prune();
    return static_cast<int64_t>(files_.size());
}

}  // namespace storage
