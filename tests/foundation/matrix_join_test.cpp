/*
 * Tests for splitting matrices into vectors, joining them along either axis, transposing and
 * resizing. Each test builds its inputs with fromRows, so the data reads row by row whatever
 * storage order the matrix gets. Results are compared as plain nested lists: asLists is used for
 * disassemble output and grid for whole matrices, so the checks do not depend on storage order.
 * Failures are checked by exception type alone.
 */
#include "foundation/Matrix.h"

#include <gtest/gtest.h>

#include "tests/foundation/matrix_grid.h"

#include <numeric>

using namespace foundation;

namespace {

using Rep = MatrixRep<double>;
constexpr auto ColOrder = StorageOrder::ColumnMajor;
constexpr auto RowOrder = StorageOrder::RowMajor;

// Wraps a list in a shared RealVec; the identity checks in DisassembleInBothOrders compare such
// handles.
RealVec realVec(std::vector<double> v) { return share(std::move(v)); }


// A 2-D matrix in `order` with the given rows.
RealMatrix fromRows(StorageOrder order, const Grid &rows) {
    // Each row becomes one vector, so the list describes a row-major matrix; inOrder then converts
    // it to the requested order.
    std::vector<RealVec> vs;
    for (const auto &r : rows) vs.push_back(realVec(r));
    RealMatrix m = RealMatrix::fromVectorList(vs, RowOrder);
    return RealMatrix::inOrder(m, order);
}

// Copies the elements of each slice so that disassemble results compare by value against a Grid.
std::vector<std::vector<double>> asLists(const std::vector<ElementSlice<double>> &slices) {
    std::vector<std::vector<double>> out;
    for (const auto &s : slices) out.push_back(s.elements());
    return out;
}

}  // namespace

TEST(MatrixJoin, DisassembleInBothOrders) {
    // Column-major 3 x 2 (dims [2, 3]).
    RealMatrix m = fromRows(ColOrder, {{1, 4}, {2, 5}, {3, 6}});
    ASSERT_EQ(m.dims(), (std::vector<int64_t>{2, 3}));
    // The stored order yields the two columns directly; the row order has to gather each row
    // across both columns.
    EXPECT_EQ(asLists(RealMatrix::disassemble(m, ColOrder)), (Grid{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(asLists(RealMatrix::disassemble(m, RowOrder)), (Grid{{1, 4}, {2, 5}, {3, 6}}));
    // In the stored order the vectors are windows on the matrix's own vectors.
    RealVec column = realVec({7, 8});
    RealMatrix shared = RealMatrix::fromVectors(ColOrder, {column});
    // Both the slice's vector and the plain vector list are expected to be the very column passed
    // in.
    EXPECT_EQ(RealMatrix::disassemble(shared, ColOrder).front().vector, column);
    EXPECT_EQ(RealMatrix::disassembleVectors(shared, ColOrder).front(), column);
}

TEST(MatrixJoin, DisassembleEdgeShapes) {
    // A 1-D matrix with dims {4}: each of its elements counts as a one-element row.
    RealMatrix line{RowOrder, {Rep::vector(realVec({1, 2, 3, 4})), {4}}};
    EXPECT_EQ(asLists(RealMatrix::disassemble(line, RowOrder)), (Grid{{1}, {2}, {3}, {4}}));
    // Asking for the other order of a 1-D matrix throws EmptyFailure, and a 0-D scalar throws
    // ShapeFailure.
    EXPECT_THROW(RealMatrix::disassemble(line, ColOrder), EmptyFailure);
    RealMatrix scalar{RowOrder, {Rep::scalar(1), {}}};
    EXPECT_THROW(RealMatrix::disassemble(scalar, RowOrder), ShapeFailure<double>);
    // A flat form is expanded first.
    RealMatrix flat = RealMatrix::fromFlat(RowOrder, {2, 2}, realVec({1, 2, 3, 4}));
    EXPECT_EQ(asLists(RealMatrix::disassemble(flat, RowOrder)), (Grid{{1, 2}, {3, 4}}));
    // Flat 1, 2, 3, 4 in row-major 2 x 2 has rows {1, 2} and {3, 4}, so its columns are {1, 3} and
    // {2, 4}.
    EXPECT_EQ(asLists(RealMatrix::disassemble(flat, ColOrder)), (Grid{{1, 3}, {2, 4}}));
    // A column-major matrix without columns has three empty rows.
    RealMatrix noColumns = RealMatrix::fromFlat(ColOrder, {0, 3}, realVec({}));
    EXPECT_TRUE(RealMatrix::disassemble(noColumns, ColOrder).empty());
    // Dims {0, 3} still record a column length of 3, which gives the row count even though there
    // is no data.
    EXPECT_EQ(asLists(RealMatrix::disassemble(noColumns, RowOrder)), (Grid{{}, {}, {}}));
}

TEST(MatrixJoin, Concat) {
    RealMatrix a = fromRows(RowOrder, {{1, 2, 3}, {4, 5, 6}});
    RealMatrix b = fromRows(RowOrder, {{7, 8, 9}});
    // Joins along the outermost extent: dims {2, 3} and {1, 3} give {3, 3}. Inner extents must
    // agree, and the input list must not be empty.
    MatrixData<double> ab = RealMatrix::concat({a.data, b.data});
    EXPECT_EQ(ab.dims, (std::vector<int64_t>{3, 3}));
    EXPECT_EQ(grid(RealMatrix{RowOrder, ab}), (Grid{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    RealMatrix wide = fromRows(RowOrder, {{1, 2, 3, 4}});
    EXPECT_THROW(RealMatrix::concat({a.data, wide.data}), ShapeFailure<double>);
    EXPECT_THROW(RealMatrix::concat({}), ShapeFailure<double>);
    // A single input keeps its representation.
    MatrixData<double> one = RealMatrix::concat({a.data});
    // The two addresses match, which shows the single input's entries were not copied.
    EXPECT_EQ(&one.rep.entries(), &a.data.rep.entries());
    // Innermost vectors are joined into one new vector.
    MatrixData<double> joined =
        RealMatrix::concat({MatrixData<double>{Rep::slice({1, 2, realVec({0, 1, 2})}), {2}}, MatrixData<double>{Rep::vector(realVec({5})), {1}}});
    EXPECT_EQ(*joined.rep.vector(), (std::vector<double>{1, 2, 5}));
    EXPECT_EQ(joined.dims, (std::vector<int64_t>{3}));
    // Scalars have no extent to join along.
    EXPECT_THROW(RealMatrix::concat({MatrixData<double>{Rep::scalar(1), {}}, MatrixData<double>{Rep::scalar(1), {}}}),
                 ShapeFailure<double>);
    // A vector representation whose dims claim {1, 3} cannot be joined to a's nested 2-D data.
    EXPECT_THROW(RealMatrix::concat({a.data, MatrixData<double>{Rep::vector(realVec({1, 2, 3})), {1, 3}}}),
                 ShapeFailure<double>);
}

TEST(MatrixJoin, ConcatColumnsKeepsTheFirstOrder) {
    RealMatrix rm = fromRows(RowOrder, {{1, 2, 3}, {4, 5, 6}});
    RealMatrix cm = fromRows(ColOrder, {{7}, {8}});
    RealMatrix joined = RealMatrix::concatColumns({rm, cm});
    // The result takes the first matrix's order: row-major 2 x 4 has dims {2, 4}, while the
    // column-major result at 121 has dims {4, 2}, four columns of length 2.
    EXPECT_EQ(joined.order, RowOrder);
    EXPECT_EQ(joined.dims(), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(grid(joined), (Grid{{1, 2, 3, 7}, {4, 5, 6, 8}}));
    RealMatrix swapped = RealMatrix::concatColumns({cm, rm});
    EXPECT_EQ(swapped.order, ColOrder);
    EXPECT_EQ(swapped.dims(), (std::vector<int64_t>{4, 2}));
    EXPECT_EQ(grid(swapped), (Grid{{7, 1, 2, 3}, {8, 4, 5, 6}}));
    // Three rows cannot be joined beside two rows. An empty list throws, and a 1-D input is an
    // internal shape inconsistency.
    EXPECT_THROW(RealMatrix::concatColumns({fromRows(RowOrder, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), cm}),
                 ShapeFailure<double>);
    EXPECT_THROW(RealMatrix::concatColumns({}), ShapeFailure<double>);
    EXPECT_THROW(RealMatrix::concatColumns({rm, RealMatrix::constant(ColOrder, {2}, 0.0)}),
                 InternalShapeInconsistencyFailure<double>);
    // A matrix without columns joins like any other.
    RealMatrix none = RealMatrix::fromFlat(ColOrder, {0, 2}, realVec({}));
    // Dims {0, 2} mean no columns of length 2, so `none` adds nothing wherever it appears.
    EXPECT_EQ(grid(RealMatrix::concatColumns({none, cm, none})), (Grid{{7}, {8}}));
    EXPECT_EQ(grid(RealMatrix::concatColumns({rm, none})), grid(rm));
}

TEST(MatrixJoin, ConcatRows) {
    RealMatrix cm = fromRows(ColOrder, {{1, 2}, {3, 4}});
    RealMatrix rm = fromRows(RowOrder, {{5, 6}});
    RealMatrix joined = RealMatrix::concatRows({cm, rm});
    EXPECT_EQ(joined.order, ColOrder);
    // The result keeps the order of the first input, and the rows follow the order of the inputs.
    EXPECT_EQ(grid(joined), (Grid{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(grid(RealMatrix::concatRows({rm, cm})), (Grid{{5, 6}, {1, 2}, {3, 4}}));
    // Rows of width 2 and 3 cannot be stacked.
    EXPECT_THROW(RealMatrix::concatRows({cm, fromRows(RowOrder, {{5, 6, 7}})}), ShapeFailure<double>);
}

TEST(MatrixJoin, Transpose) {
    RealMatrix m = fromRows(RowOrder, {{1, 2, 3}, {4, 5, 6}});
    // The first argument gives the target dims, and the result holds row-major 2 x 3 turned into 3
    // x 2.
    MatrixData<double> t = RealMatrix::transpose({3, 2}, m.data);
    EXPECT_EQ(grid(RealMatrix{RowOrder, t}), (Grid{{1, 4}, {2, 5}, {3, 6}}));
    // {6} has the right element count but the wrong rank.
    EXPECT_THROW(RealMatrix::transpose({6}, m.data), InternalShapeInconsistencyFailure<double>);
    // A 3 x 3 target would read source row 2, but the source has only rows 0 and 1.
    EXPECT_THROW(RealMatrix::transpose({3, 3}, m.data), SubscriptFailure);
    // With an empty extent no element is built, so nothing is checked.
    EXPECT_EQ(RealMatrix::transpose({0, 5, 5}, m.data).dims, (std::vector<int64_t>{0, 5, 5}));
}

TEST(MatrixJoin, Resize) {
    RealMatrix m = fromRows(RowOrder, {{1, 2, 3}, {4, 5, 6}});
    struct Case {
        int64_t rows, columns;
        Grid expected;
    };
    // Growing pads with zeros and shrinking drops trailing rows and columns. For example, 3 x 2
    // keeps {1, 2} and {4, 5} and adds a zero row.
    for (const Case &c : {Case{2, 5, {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}}}, Case{1, 2, {{1, 2}}},
                          Case{3, 2, {{1, 2}, {4, 5}, {0, 0}}}, Case{3, 4, {{1, 2, 3, 0}, {4, 5, 6, 0}, {0, 0, 0, 0}}},
                          Case{1, 4, {{1, 2, 3, 0}}}, Case{2, 3, {{1, 2, 3}, {4, 5, 6}}}, Case{0, 0, {}}}) {
        for (StorageOrder order : {RowOrder, ColOrder}) {
            RealMatrix r = RealMatrix::resize(c.rows, c.columns, RealMatrix::inOrder(m, order));
            EXPECT_EQ(r.order, order);
            EXPECT_EQ(r.rows(), c.rows);
            EXPECT_EQ(r.columns(), c.columns);
            EXPECT_EQ(grid(r), c.expected) << c.rows << "x" << c.columns;
        }
    }
    // Only 2-D matrices can be resized: 1-D and 3-D constants both throw.
    EXPECT_THROW(RealMatrix::resize(1, 1, RealMatrix::constant(RowOrder, {3}, 0.0)), InternalShapeInconsistencyFailure<double>);
    EXPECT_THROW(RealMatrix::resize(1, 1, RealMatrix::constant(RowOrder, {1, 1, 1}, 0.0)),
                 InternalShapeInconsistencyFailure<double>);
}

TEST(MatrixJoin, DisassembleARange) {
    RealMatrix m = fromRows(ColOrder, {{1, 4, 7}, {2, 5, 8}});
    // Arguments are order, start and length: columns 1 and 2 of the 2 x 3 matrix.
    EXPECT_EQ(asLists(RealMatrix::disassemble(m, ColOrder, 1, 2)), (Grid{{4, 5}, {7, 8}}));
    EXPECT_EQ(asLists(RealMatrix::disassemble(m, ColOrder, 0, 1)), (Grid{{1, 2}}));
    EXPECT_EQ(asLists(RealMatrix::disassemble(m, RowOrder, 1, 1)), (Grid{{2, 5, 8}}));
    // Start 2 with length 0 sits exactly at the end of the two rows, so it is allowed and empty.
    EXPECT_TRUE(RealMatrix::disassemble(m, RowOrder, 2, 0).empty());
    // {2, 2} runs past the 3 columns, -1 is negative, and start 4 lies beyond the end even with
    // length 0.
    for (auto [start, length] : {std::pair<int64_t, int64_t>{2, 2}, {-1, 1}, {4, 0}}) {
        EXPECT_THROW(RealMatrix::disassemble(m, ColOrder, start, length), SubscriptFailure) << start;
    }
    // Rows 1 and 2 exceed the matrix's two rows.
    EXPECT_THROW(RealMatrix::disassemble(m, RowOrder, 1, 2), SubscriptFailure);
}
