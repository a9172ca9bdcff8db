// The file-backed twin of LinearBacking: a store of items, each a fixed number
// E of values, that only grows at its end and is read back by item ranges,
// with its data in a temporary backing file. Value j of item i is element
// i * E + j of the file. The file is grown ahead of the data in doubling steps
// by writing one zero element at the new end, so growth copies nothing and
// fills nothing: the skipped range is a hole in the file.
#pragma once

#include "foundation/Matrix.h"
#include "foundation/VectorKernels.h"
#include "storage/BackingFileFn.h"
#include "storage/Checked.h"
#include "storage/StorageLog.h"
#include "storage/TempBackingFile.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace storage {

template <class Kind>
class FileBackedLinearBackingFn {
public:
    using Value = typename Kind::Value;
    using Elements = BackingFileFn<Kind>;

    // A store of items of valuesPerItem values, its file created in tempDir
    // and, unless initial is 0, grown to initial elements.
    FileBackedLinearBackingFn(const TempBackingFileFn::Dir &tempDir, int64_t initial, int64_t valuesPerItem)
        : temp_(createFile(tempDir)), valuesPerItem_(valuesPerItem) {
        if (initial != 0) extend(initial);
    }

    int64_t used() const { return used_; }
    int64_t valuesPerItem() const { return valuesPerItem_; }
    TempBackingFile &temp() { return *temp_; }
    // Elements the file reaches now.
    int64_t capacity() const { return temp_->file().extent / Kind::bytesPerElem; }

    // Appends n items of E values each, held in values in file order (item
    // after item). Grows the file to twice the elements needed when it does
    // not reach them. A failure leaves used() unchanged, so the same block can
    // be appended again.
    void append(std::span<const Value> values, int64_t E, int64_t n) {
        const int64_t s = detail::checkedMul(used_, E);
        const int64_t k = detail::checkedMul(n, E);
        const int64_t end = detail::checkedAdd(s, k);
        if (static_cast<int64_t>(values.size()) < k || k < 0) throw foundation::SubscriptFailure();
        if (capacity() < end) extend(detail::checkedMul(2, end));
        try {
            Elements::write(temp_->file(), s, values.subspan(0, static_cast<size_t>(k)));
        } catch (const foundation::Fail &e) {
            logError(LogCategory::RandomAccess,
                     "FileBackedLinearBackingFn.copyVec: failed to copy vector to file with start = %1, count = %2",
                     [&] { return Args{num(s), num(k)}; });
            throw;
        }
        used_ = detail::checkedAdd(used_, n);
    }

    // Items start .. start + count - 1 (count clipped to the items stored) as
    // count * E values in file order; nothing when start >= used().
    std::optional<std::vector<Value>> copyToVec(int64_t count, int64_t start) {
        const int64_t end = detail::checkedAdd(start, count);
        const int64_t u = used_;
        if (end > u) count = u - start;
        if (start >= u) return std::nullopt;
        const int64_t E = valuesPerItem_;
        const int64_t s = detail::checkedMul(start, E);
        const int64_t k = detail::checkedMul(count, E);
        const int64_t L = capacity();
        if (k < 0 || s + k > L) {
            logError(LogCategory::RandomAccess,
                     "FileBackedLinearBackingFn.copyToVec: count is out of range %1 to %2 with start = %3, len = %4",
                     [&] { return Args{num(0), num(L - s), num(s), num(L)}; });
            throw foundation::Fail("count out of range");
        }
        try {
            return Elements::read(temp_->file(), s, k);
        } catch (const foundation::Fail &e) {
            logError(LogCategory::RandomAccess,
                     "FileBackedLinearBackingFn.copyToVec: failed to read vector from file with start = %1, "
                     "count = %2 (len = %3)",
                     [&] { return Args{num(s), num(k), num(L)}; });
            throw;
        }
    }

    // The single-float store takes and gives 64-bit reals: values are narrowed
    // to floats (rounded to nearest) before they are written and widened
    // exactly when they are read.
    void append(std::span<const double> values, int64_t E, int64_t n)
        requires std::is_same_v<Kind, FloatElement>
    {
        std::vector<float> narrowed(values.size());
        foundation::vectors::narrow(narrowed.data(), values.data(), static_cast<int64_t>(values.size()));
        append(std::span<const float>(narrowed), E, n);
    }
    std::optional<std::vector<double>> copyToReals(int64_t count, int64_t start)
        requires std::is_same_v<Kind, FloatElement>
    {
        std::optional<std::vector<float>> values = copyToVec(count, start);
        if (!values) return std::nullopt;
        std::vector<double> widened(values->size());
        foundation::vectors::widen(widened.data(), values->data(), static_cast<int64_t>(values->size()));
        return widened;
    }

    // The single-float store's matrix forms. append takes a two-dimensional
    // block whose second dimension is E and whose stored vectors, in order,
    // hold the n * E values item after item; any other shape raises
    // InternalShapeInconsistency. copyToMatrix gives the items as a row-major
    // matrix with dims (count, E), one row per item.
    void append(const foundation::RealMatrix &block, int64_t n)
        requires std::is_same_v<Kind, FloatElement>
    {
        if (block.dims().size() != 2) throw foundation::RealMatrix::Inconsistency();
        std::vector<double> values;
        for (const auto &v : foundation::RealMatrix::disassembleVectors(block, block.order)) {
            values.insert(values.end(), v->begin(), v->end());
        }
        append(std::span<const double>(values), block.dims()[1], n);
    }
    std::optional<foundation::RealMatrix> copyToMatrix(int64_t count, int64_t start)
        requires std::is_same_v<Kind, FloatElement>
    {
        std::optional<std::vector<double>> values = copyToReals(count, start);
        if (!values) return std::nullopt;
        const int64_t items = std::min(count, used_ - start);
        return foundation::RealMatrix::fromFlat(foundation::StorageOrder::RowMajor, {items, valuesPerItem_},
                                                foundation::share(std::move(*values)));
    }

private:
    static std::shared_ptr<TempBackingFile> createFile(const TempBackingFileFn::Dir &tempDir) {
        const auto logFailure = [&](const std::string &m) {
            logError(LogCategory::RandomAccess,
                     "FileBackedLinearBackingFn.new: failed to create backing file with tempDir = %1: %2",
                     [&] { return Args{tempDir.pathOr("*none*"), m}; });
        };
        try {
            return TempBackingFileFn::create(tempDir);
        } catch (const foundation::Fail &e) {
            logFailure(e.message());
            throw;
        } catch (const foundation::SysErr &e) {
            logFailure(foundation::describeFailure(e));
            throw;
        }
    }

    // Makes the file reach c elements by writing one zero element at c - 1.
    void extend(int64_t c) {
        try {
            const Value zero{};
            Elements::write(temp_->file(), c - 1, std::span<const Value>(&zero, 1));
        } catch (const foundation::Fail &e) {
            logError(LogCategory::RandomAccess, "FileBackedLinearBackingFn.extend: failed to extend backing file to %1: %2",
                     [&] { return Args{num(c), e.message()}; });
            throw;
        }
    }

    std::shared_ptr<TempBackingFile> temp_;
    int64_t valuesPerItem_;
    int64_t used_ = 0;
};

using FloatFileBackedLinearBacking = FileBackedLinearBackingFn<FloatElement>;
using ComponentFileBackedLinearBacking = FileBackedLinearBackingFn<ComponentElement>;

}  // namespace storage
