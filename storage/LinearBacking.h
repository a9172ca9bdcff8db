// The in-memory store of multi-row data that only grows at its end and is
// read back by frame ranges: one growable array of elements per row and one
// count of stored frames shared by all rows. An array that runs out grows to
// twice the frames needed at that moment, filled with zero elements. The rows
// hold reals (LinearBacking) or component records (ComponentLinearBacking).
#pragma once

#include "foundation/ComponentSummary.h"
#include "foundation/Failure.h"
#include "foundation/Matrix.h"
#include "storage/Checked.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace storage {

template <class T>
class BasicLinearBacking {
public:
    using Matrix = foundation::Matrix<T>;

    // A store of rowCount rows, each array initialLength long.
    BasicLinearBacking(int64_t rowCount, int64_t initialLength = 0)
        : rows_(static_cast<size_t>(rowCount), std::vector<T>(static_cast<size_t>(initialLength), T{})) {}

    // Appends n frames: block holds one vector per row, in row order.
    // SubscriptFailure for more vectors than rows or a vector that does not
    // fit; OverflowFailure when a frame count overflows. A failure can leave
    // some rows grown or written while used() is unchanged.
    void append(const std::vector<std::vector<T>> &block, int64_t n) {
        std::vector<std::span<const T>> rows(block.begin(), block.end());
        appendRows(rows, n);
    }

    // The same block as the matrix module splits it (one shared vector per row).
    void append(const std::vector<foundation::SharedVector<T>> &block, int64_t n) {
        std::vector<std::span<const T>> rows;
        rows.reserve(block.size());
        for (const auto &v : block) rows.emplace_back(*v);
        appendRows(rows, n);
    }

    // Frames start .. start + count - 1 of every row (count clipped to the
    // frames stored), one vector per row; nothing when start >= used().
    // OverflowFailure when start + count overflows, SubscriptFailure for a
    // negative start or count.
    std::optional<std::vector<std::vector<T>>> copyRows(int64_t count, int64_t start) const {
        const int64_t end = detail::checkedAdd(start, count);
        const int64_t u = used_;
        if (end > u) count = u - start;
        if (start >= u) return std::nullopt;
        std::vector<std::vector<T>> out;
        out.reserve(rows_.size());
        for (const auto &row : rows_) {
            if (start < 0 || count < 0 || static_cast<int64_t>(row.size()) < start + count) {
                throw foundation::SubscriptFailure();
            }
            out.emplace_back(row.begin() + start, row.begin() + start + count);
        }
        return out;
    }

    // The copied frames as a row-major matrix, one stored vector per row; a
    // store of no rows raises Shape.
    std::optional<Matrix> copyToVec(int64_t count, int64_t start) const {
        std::optional<std::vector<std::vector<T>>> rows = copyRows(count, start);
        if (!rows) return std::nullopt;
        return Matrix::fromVectorList(std::move(*rows), foundation::StorageOrder::RowMajor);
    }

    int64_t used() const { return used_; }
    int64_t rowCount() const { return static_cast<int64_t>(rows_.size()); }
    // The allocated length of row r's array.
    int64_t rowCapacity(int64_t r) const { return static_cast<int64_t>(rows_.at(r).size()); }

private:
    void appendRows(std::span<const std::span<const T>> block, int64_t n) {
        const int64_t u = used_;
        for (size_t j = 0; j < block.size(); ++j) {
            if (j >= rows_.size()) throw foundation::SubscriptFailure();
            const int64_t needed = detail::checkedAdd(u, n);
            std::vector<T> &row = rows_[j];
            if (static_cast<int64_t>(row.size()) < needed) {
                std::vector<T> grown(static_cast<size_t>(detail::checkedMul(2, needed)), T{});
                std::copy(row.begin(), row.end(), grown.begin());
                row = std::move(grown);
            }
            const std::span<const T> v = block[j];
            if (static_cast<int64_t>(row.size()) - u < static_cast<int64_t>(v.size())) {
                throw foundation::SubscriptFailure();
            }
            std::copy(v.begin(), v.end(), row.begin() + u);
        }
        used_ = detail::checkedAdd(u, n);
    }

    std::vector<std::vector<T>> rows_;
    int64_t used_ = 0;
};

using LinearBacking = BasicLinearBacking<double>;
using ComponentLinearBacking = BasicLinearBacking<foundation::ComponentSummary>;

}  // namespace storage
