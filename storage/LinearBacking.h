// The in-memory store of multi-row real data that only grows at its end and
// is read back by frame ranges: one growable array of doubles per row and one
// count of stored frames shared by all rows. An array that runs out grows to
// twice the frames needed at that moment, zero-filled.
#pragma once

#include "foundation/Matrix.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace storage {

class LinearBacking {
public:
    // A store of rowCount rows, each array initialLength long.
    LinearBacking(int64_t rowCount, int64_t initialLength = 0);

    // Appends n frames: block holds one vector per row, in row order.
    // SubscriptFailure for more vectors than rows or a vector that does not
    // fit; OverflowFailure when a frame count overflows. A failure can leave
    // some rows grown or written while used() is unchanged.
    void append(const std::vector<std::vector<double>> &block, int64_t n);

    // Frames start .. start + count - 1 of every row (count clipped to the
    // frames stored), one vector per row; nothing when start >= used().
    // OverflowFailure when start + count overflows, SubscriptFailure for a
    // negative start or count.
    std::optional<std::vector<std::vector<double>>> copyRows(int64_t count, int64_t start) const;

    // The same block as the matrix module splits it (one shared vector per row).
    void append(const std::vector<foundation::RealVec> &block, int64_t n);

    // The copied frames as a row-major matrix, one stored vector per row; a
    // store of no rows raises Shape.
    std::optional<foundation::RealMatrix> copyToVec(int64_t count, int64_t start) const;

    int64_t used() const { return used_; }
    int64_t rowCount() const { return static_cast<int64_t>(rows_.size()); }
    // The allocated length of row r's array.
    int64_t rowCapacity(int64_t r) const { return static_cast<int64_t>(rows_.at(r).size()); }

private:
    void appendRows(std::span<const std::span<const double>> block, int64_t n);

    std::vector<std::vector<double>> rows_;
    int64_t used_ = 0;
};

}  // namespace storage
