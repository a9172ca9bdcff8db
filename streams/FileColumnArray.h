// The column array of a columnar random access whose columns live in a column
// store (a temporary backing file and its set of written columns). Storing
// writes the column into the file at once and returns the same array: the
// file and its written set are shared by every state of the instance. A run
// of columns is read as one flat block (RunReader).
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "foundation/MathUtil.h"
#include "foundation/Matrix.h"
#include "storage/ColumnarBacking.h"
#include "streams/ColumnArray.h"

namespace streams {

template <class Column, class Kind, class Conversion>
class FileColumnArray : public ColumnArray<Column>,
                        public RunReader<foundation::Matrix<typename Column::element_type::value_type>>,
                        public std::enable_shared_from_this<FileColumnArray<Column, Kind, Conversion>> {
public:
    using Store = storage::ColumnarBackingFn<Kind>;
    using Element = typename Column::element_type::value_type;
    using Block = foundation::Matrix<Element>;

    explicit FileColumnArray(std::shared_ptr<Store> store) : store_(std::move(store)) {}

    const std::shared_ptr<Store> &store() const { return store_; }

    int64_t length() const override { return store_->written().size(); }
    bool holds(int64_t i) const override { return i >= 0 && i < length() && store_->written().sub(i); }
    Column column(int64_t i) const override {
        auto values = store_->readColumn(i);
        if (!values) throw foundation::SubscriptFailure();
        return Conversion::widen(*values);
    }
    // The whole run read in pieces through one small buffer, each column
    // widened straight from it.
    std::vector<Column> columns(int64_t i, int64_t n) const override {
        using Value = typename Store::Value;
        std::vector<Column> out;
        out.reserve(size_t(std::max<int64_t>(n, 0)));
        if (!store_->visitColumns(i, n, [&](int64_t, std::span<const Value> c) { out.push_back(Conversion::widen(c)); }))
            throw foundation::SubscriptFailure();
        return out;
    }
    // The run widened straight into the values of one column-major block.
    Block readRun(int64_t i, int64_t n) const override {
        using Value = typename Store::Value;
        const int64_t height = store_->height();
        std::vector<Element> values(size_t(foundation::Checked::mul(n, height)));
        if (!store_->visitColumns(i, n, [&](int64_t k, std::span<const Value> c) {
                Conversion::widenInto(c, values.data() + k * height);
            }))
            throw foundation::SubscriptFailure();
        return Block::fromFlat(foundation::StorageOrder::ColumnMajor,
                               Block::dims2(foundation::StorageOrder::ColumnMajor, height, n),
                               foundation::share(std::move(values)));
    }
    std::shared_ptr<const ColumnArray<Column>> store(int64_t i, const Column &c) const override {
        store_->writeColumn(i, Conversion::narrow(c));
        return this->shared_from_this();
    }

private:
    std::shared_ptr<Store> store_;
};

}  // namespace streams
