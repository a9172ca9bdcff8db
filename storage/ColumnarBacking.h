// Column stores: the columns of one analysis, all of the same height, kept in
// a temporary backing file by column index. Column i occupies elements
// i * height .. (i + 1) * height - 1 of the file; columns may be written in
// any order, and a bit set records which indices hold data. The file is
// closed and removed through the file-close callbacks.
#pragma once

#include "storage/BackingFileFn.h"
#include "storage/BitSet.h"
#include "storage/TempBackingFile.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace storage {

template <class Kind>
class ColumnarBackingFn {
public:
    using Value = typename Kind::Value;
    using Elements = BackingFileFn<Kind>;

    // A store with an empty file and an empty written set. Failures of the
    // file's creation pass through unchanged.
    ColumnarBackingFn(int64_t height, const TempBackingFileFn::Dir &tempDir)
        : height_(height), temp_(TempBackingFileFn::create(tempDir)) {}

    int64_t height() const { return height_; }
    const BitSet &written() const { return written_; }
    TempBackingFile &temp() { return *temp_; }

    // Stores the column at index i and marks it written once the whole column
    // is in the file. A column of the wrong length is refused with
    // "Incorrect column height provided: expected <height>, received <length>".
    void writeColumn(int64_t i, std::span<const Value> column) {
        const auto length = static_cast<int64_t>(column.size());
        if (length != height_) {
            throw foundation::Fail("Incorrect column height provided: expected " + num(height_) + ", received " +
                                   num(length));
        }
        // An index whose offset overflows is refused before the written set
        // grows to it.
        const int64_t e = detail::checkedMul(i, height_);
        if (i >= written_.size()) written_.extendTo(detail::checkedAdd(i, 1));
        Elements::write(temp_->file(), e, column);
        written_.set(i);
    }
    void writeColumn(int64_t i, const std::vector<Value> &column) {
        writeColumn(i, std::span<const Value>(column));
    }

    // The column at index i, or nothing when it was never written (the file is
    // not touched then). SubscriptFailure outside 0 .. written().size() - 1.
    std::optional<std::vector<Value>> readColumn(int64_t i) { return readColumns(i, 1); }

    // Columns i .. i + n - 1 in one read, value after value, or nothing when
    // one of them was never written (the file is not touched then).
    // SubscriptFailure unless they lie in 0 .. written().size() - 1.
    std::optional<std::vector<Value>> readColumns(int64_t i, int64_t n) {
        if (!allWritten(i, n)) return std::nullopt;
        return Elements::read(temp_->file(), detail::checkedMul(i, height_), detail::checkedMul(n, height_));
    }

    // Columns i .. i + n - 1 handed one by one to visit(k, span of column
    // i + k's values), read in pieces through one small buffer: a long run
    // costs no buffer of its own size. False, with nothing read, when one of
    // them was never written. Subscript and read failures as for readColumns.
    template <class Visit>
    bool visitColumns(int64_t i, int64_t n, Visit &&visit) {
        if (!allWritten(i, n)) return false;
        const auto h = static_cast<size_t>(height_);
        Elements::readPieces(temp_->file(), detail::checkedMul(i, height_), detail::checkedMul(n, height_), height_,
                             [&](int64_t first, std::span<const Value> piece) {
                                 for (size_t at = 0; at < piece.size(); at += h)
                                     visit(first / height_ + static_cast<int64_t>(at / h), piece.subspan(at, h));
                             });
        return true;
    }


private:
    bool allWritten(int64_t i, int64_t n) const {
        for (int64_t k = 0; k < n; ++k)
            if (!written_.sub(detail::checkedAdd(i, k))) return false;
        return true;
    }

    int64_t height_;
    std::shared_ptr<TempBackingFile> temp_;
    BitSet written_;
};

using FloatColumnStore = ColumnarBackingFn<FloatElement>;
using ComponentColumnStore = ColumnarBackingFn<ComponentElement>;
using DoubleColumnStore = ColumnarBackingFn<DoubleElement>;

}  // namespace storage
