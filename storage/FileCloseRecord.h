// The exit paths' lists, shared by the sources that fill them
// (FileCloseCallbacks.cpp) and the one that empties them at the end
// (FileCloses.cpp). Only those two include this.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

namespace storage {

class FileRemovals;
class TempBackingFile;

namespace detail {

// The close actions (FileCloseCallbacks::Action, spelt out so that this
// header stays below the record's own).

inline std::deque<std::function<void()>> &closeActions() {
    static std::deque<std::function<void()>> list;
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

}  // namespace detail

}  // namespace storage
