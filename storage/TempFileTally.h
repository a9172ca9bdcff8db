// The temporary backing files made for one owner (a region's analyses) and
// the bytes they hold on disk. A folder that carries a tally (TempFolder)
// adds every backing file created through it; the tally keeps no file
// alive: a file its store let go (closed and removed) counts no more.
//
//   auto tally = std::make_shared<TempFileTally>();
//   build(folder.withTally(tally));   // the stores made here are counted
//   int64_t onDisk = tally->bytes();
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace storage {

class TempBackingFile;

class TempFileTally {
public:
    // Counts a backing file from its creation on.
    void add(const std::shared_ptr<TempBackingFile> &file);

    // The bytes on disk of the counted files that still exist: the end of
    // the furthest write of each, as `du --apparent-size` sees it once the
    // write buffers are out.
    int64_t bytes();
    // How many of the counted files still exist.
    int64_t files();

private:
    // Drops the files that are gone.
    void prune();

    std::vector<std::weak_ptr<TempBackingFile>> files_;
};

}  // namespace storage
