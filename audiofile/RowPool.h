// Row vectors for the blocks an audio reader returns, recycled: a block's
// rows come back to the pool when the last matrix holding them lets go, and
// the next read fills them again. A reader makes one block per read, and
// memory the process takes fresh costs a page fault per page on its first
// write; recycled rows are written where the last block's were.
//
//   auto pool = RowPool::make(24, 1 << 17);
//   std::vector<double> row = pool->take(frames);   // empty, room for frames
//   ... fill row ...
//   foundation::RealVec shared = pool->share(std::move(row));
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/MatrixRep.h"

namespace audiofile {

class RowPool : public std::enable_shared_from_this<RowPool> {
public:
    // A pool that keeps at most `keep` vectors of at most `largest` values
    // of room each; others are freed as usual.
    static std::shared_ptr<RowPool> make(size_t keep, size_t largest);

    // An empty vector with room for n values: a recycled one when there is
    // one, else a new one.
    std::vector<double> take(size_t n);

    // The vector as a shared vector that comes back here when its last
    // holder lets go (while the pool lives and has room).
    foundation::SharedVector<double> share(std::vector<double> v);

    // The vectors waiting to be taken again.
    size_t waiting() const;

    RowPool(size_t keep, size_t largest) : keep_(keep), largest_(largest) { free_.reserve(keep); }

private:
    void giveBack(std::vector<double> &&v);

    size_t keep_;
    size_t largest_;
    // Holders may let go on another thread (playback).
    mutable std::mutex mutex_;
    std::vector<std::vector<double>> free_;
};

}  // namespace audiofile
