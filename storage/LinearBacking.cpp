/*
 * Holds real rows that grow only at their end and are read back by frame range. Both append
 * overloads turn their block into element views and pass them to appendRows, which copies each
 * view into its row at the shared frame count. copyRows and copyToVec read one range back from
 * every row.
 */
#include "storage/LinearBacking.h"

#include "foundation/Failure.h"
#include "storage/Checked.h"

#include <algorithm>

namespace storage {

LinearBacking::LinearBacking(int64_t rowCount, int64_t initialLength)
    : rows_(static_cast<size_t>(rowCount), std::vector<double>(static_cast<size_t>(initialLength), 0.0)) {}

void LinearBacking::append(const std::vector<std::vector<double>> &block, int64_t n) {
    std::vector<std::span<const double>> rows(block.begin(), block.end());
    appendRows(rows, n);
}

void LinearBacking::append(const std::vector<foundation::RealVec> &block, int64_t n) {
    std::vector<std::span<const double>> rows;
    rows.reserve(block.size());
    for (const auto &v : block) rows.emplace_back(*v);
    appendRows(rows, n);
}

void LinearBacking::appendRows(std::span<const std::span<const double>> block, int64_t n) {
    const int64_t u = used_;
    for (size_t j = 0; j < block.size(); ++j) {
        if (j >= rows_.size()) throw foundation::SubscriptFailure();
        // Needed length is u + n. For example, 3 frames used and 2 appended need 5, so a shorter
        // row grows to 10, zero-filled past its old elements.
        const int64_t needed = detail::checkedAdd(u, n);
        std::vector<double> &row = rows_[j];
        if (static_cast<int64_t>(row.size()) < needed) {
            std::vector<double> grown(static_cast<size_t>(detail::checkedMul(2, needed)), 0.0);
            std::copy(row.begin(), row.end(), grown.begin());
            row = std::move(grown);
        }
        const std::span<const double> v = block[j];
        // Checks room for the vector's own length, which n does not bound.
        if (static_cast<int64_t>(row.size()) - u < static_cast<int64_t>(v.size())) {
            throw foundation::SubscriptFailure();
        }
        std::copy(v.begin(), v.end(), row.begin() + u);
    }
    // Moves only after every row is written, so a throw leaves used_ unchanged, though some rows
    // may be grown or written.
    used_ = detail::checkedAdd(u, n);
}

std::optional<std::vector<std::vector<double>>> LinearBacking::copyRows(int64_t count, int64_t start) const {
    const int64_t end = detail::checkedAdd(start, count);
    const int64_t u = used_;
    // Clips the count to the stored frames. For example, start 2 and count 10 with 5 used gives 3
    // frames.
    if (end > u) count = u - start;
    if (start >= u) return std::nullopt;
    std::vector<std::vector<double>> out;
    out.reserve(rows_.size());
    for (const auto &row : rows_) {
        if (start < 0 || count < 0 || static_cast<int64_t>(row.size()) < start + count) {
            throw foundation::SubscriptFailure();
        }
        out.emplace_back(row.begin() + start, row.begin() + start + count);
    }
    return out;
}

std::optional<foundation::RealMatrix> LinearBacking::copyToVec(int64_t count, int64_t start) const {
    std::optional<std::vector<std::vector<double>>> rows = copyRows(count, start);
    if (!rows) return std::nullopt;
    return foundation::RealMatrix::fromVectorList(std::move(*rows), foundation::StorageOrder::RowMajor);
}

}  // namespace storage
