/*
 * Reads a pane's columns from a column tower and turns them into a matrix image or a matrix of
 * points. drawColumnImage reads without fill and, when asked, passes the matrix through
 * scaledColumns, which normalises each column and multiplies it by a gain. drawColumnPoints reads
 * with padding and hands the result to pointsOf, which rebuilds the components as one column-major
 * matrix and, for column time, stamps each component with its column's time. Both carry the read's
 * first time, column duration and completeness into their result as read.
 */
#include "render/ColumnImage.h"

#include <limits>
#include <vector>

#include "foundation/Vector.h"
#include "foundation/VectorKernels.h"

namespace render {

namespace Checked = foundation::Checked;
using foundation::ComponentSummary;
using foundation::RealMatrix;
using foundation::StorageOrder;

// Columns are taken column-major whatever the image's storage order, and the result is put back
// into image.order at the end.
RealMatrix scaledColumns(const RealMatrix &image, uint8_t mode, double gain) {
    std::vector<std::vector<double>> columns;
    for (const auto &column : RealMatrix::disassembleVectors(image, StorageOrder::ColumnMajor)) {
        std::vector<double> n = foundation::RealVector::normalise(*column, mode);
        // The scale kernel takes an int length, so a column longer than int's maximum raises
        // OverflowFailure before anything is scaled.
        if (n.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw foundation::OverflowFailure();
        std::vector<double> scaled(n.size(), 0.0);
        foundation::vectors::scale(scaled.data(), n.data(), 0, static_cast<int>(n.size()), gain);
        columns.push_back(std::move(scaled));
    }
    // An image with no columns comes back as given, keeping its own shape and order.
    if (columns.empty()) return image;
    return RealMatrix::inOrder(RealMatrix::fromVectorList(std::move(columns), StorageOrder::ColumnMajor), image.order);
}

ColumnImage drawColumnImage(const ColumnTower<RealMatrix> &tower, const ColumnPane &pane, const ImageScaling &scaling,
                            const foundation::ClockFn &clock) {
    PaneColumns<RealMatrix> c = readPaneColumns(tower, pane, ColumnFill::None, clock);
    // With ImageScaling::asRead the columns go out exactly as read.
    RealMatrix image = scaling.normalise ? scaledColumns(c.columns, scaling.mode, scaling.gain) : c.columns;
    return {std::move(image), c.firstTime, c.columnDuration, c.complete};
}

ColumnPoints pointsOf(const PaneColumns<ComponentMatrix> &columns, PointTime time) {
    ColumnPoints out{columns.columns, columns.firstTime, columns.columnDuration, columns.complete};
    // Own time over column-major storage already has the output's layout, so the read matrix is
    // used as it is.
    if (time == PointTime::Own && columns.columns.order == StorageOrder::ColumnMajor) return out;
    // Every column copied once into one column-major array.
    const auto slices = ComponentMatrix::disassemble(columns.columns, StorageOrder::ColumnMajor);
    if (slices.empty()) return out;
    // The first column sets the height, and any column of another height raises Shape below.
    const int64_t height = slices.front().size();
    std::vector<ComponentSummary> points;
    // Checked::mul raises on an overflowing height × column count before any memory is reserved.
    points.reserve(static_cast<size_t>(Checked::mul(height, static_cast<int64_t>(slices.size()))));
    int64_t i = 0;
    for (const auto &column : slices) {
        if (column.size() != height) throw ComponentMatrix::Shape();
        // insert returns the position of this column's first point, so only this column's points
        // get its time.
        const auto first = points.insert(points.end(), column.data(), column.data() + height);
        if (time == PointTime::Column) {
            // Column i's time is firstTime + i × columnDuration in ticks, overflow-checked: first
            // time 1000 ticks and duration 250 ticks give 1750 ticks for column 3.
            const int64_t t = Checked::add(columns.firstTime.ticks(), Checked::mul(i, columns.columnDuration.ticks()));
            const int64_t ticks = RealTime::fromTicks(t).ticks();
            for (auto p = first; p != points.end(); ++p) p->position = ticks;
        }
        ++i;
    }
    out.points = ComponentMatrix::fromFlat(StorageOrder::ColumnMajor, {static_cast<int64_t>(slices.size()), height},
                                           foundation::share(std::move(points)));
    return out;
}

ColumnPoints drawColumnPoints(const ColumnTower<ComponentMatrix> &tower, const ColumnPane &pane, PointTime time,
                              const foundation::ClockFn &clock) {
    // Pad fill gives zero components where the tower has no column, so every slice below has a
    // height.
    return pointsOf(readPaneColumns(tower, pane, ColumnFill::Pad, clock), time);
}

}  // namespace render
