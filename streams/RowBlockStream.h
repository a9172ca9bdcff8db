// BlockStream.fromRowStream: a block stream over a stream of rows. Each block
// gathers up to eight rows (fewer at the end), each converted to a real column
// by the given conversion, as a column-major matrix with one column per row.
// The block's time is the row stream's position; a block of no rows ends the
// adapted stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Matrix.h"
#include "streams/BlockStream.h"

namespace streams {

// A stream of rows read one step at a time; its position is a count of
// frames at its rate from its origin.
template <class Row>
class RowStream {
public:
    virtual ~RowStream() = default;
    virtual std::unique_ptr<RowStream> clone() const = 0;
    // The next row, advancing this value; absent at the end.
    virtual std::optional<Row> step() = 0;
    virtual int64_t position() const = 0;
    virtual double rate() const = 0;
    virtual RealTime origin() const = 0;
};

inline constexpr int64_t rowsPerBlock = 8;

template <class Row>
class RowBlockStream : public BlockStream {
public:
    using Conversion = std::function<std::vector<double>(const Row &)>;

    RowBlockStream(std::unique_ptr<RowStream<Row>> rows, Conversion convert)
        : rows_(std::move(rows)), convert_(std::move(convert)), start_(timeOf(*rows_)) {}
    RowBlockStream(const RowBlockStream &o) : rows_(o.rows_->clone()), convert_(o.convert_), start_(o.start_) {}

    std::unique_ptr<BlockStream> clone() const override { return std::make_unique<RowBlockStream>(*this); }

    std::optional<foundation::RealMatrix> read() override {
        std::vector<std::vector<double>> cols;
        while (int64_t(cols.size()) < rowsPerBlock) {
            std::optional<Row> r = rows_->step();
            if (!r) break;
            cols.push_back(convert_(*r));
        }
        if (cols.empty()) return std::nullopt;
        return foundation::RealMatrix::fromVectorList(std::move(cols), foundation::StorageOrder::ColumnMajor);
    }
    RealTime time() const override { return timeOf(*rows_); }
    RealTime startTime() const override { return start_; }

private:
    static RealTime timeOf(const RowStream<Row> &r) { return r.origin() + RealTime::fromFrames(r.rate(), r.position()); }

    std::unique_ptr<RowStream<Row>> rows_;
    Conversion convert_;
    RealTime start_;
};

namespace BlockStreamAdapters {
// The block stream of eight converted rows per block over `rows`.
template <class Row>
std::unique_ptr<BlockStream> fromRowStream(std::unique_ptr<RowStream<Row>> rows,
                                           typename RowBlockStream<Row>::Conversion convert) {
    return std::make_unique<RowBlockStream<Row>>(std::move(rows), std::move(convert));
}
}  // namespace BlockStreamAdapters

}  // namespace streams
