// The exit paths' lists, shared by the sources that fill them
// (FileCloseCallbacks.cpp) and the one that empties them at the end
// (FileCloses.cpp). Only those two include this.
#pragma once

#include "storage/FileCloseCallbacks.h"

#include <cstdint>
#include <deque>
#include <map>

namespace storage::detail {

inline std::deque<FileCloseCallbacks::Action> &closeActions() {
    static std::deque<FileCloseCallbacks::Action> list;
    return list;
}

struct ListedFiles {
    std::map<int64_t, TempBackingFile *> byKey;
    std::map<int64_t, FileRemovals *> removalsByKey;
    int64_t nextKey = 0;
};

inline ListedFiles &listedFiles() {
    static ListedFiles listed;
    return listed;
}

}  // namespace storage::detail
