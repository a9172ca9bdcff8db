/*
 * Tests for the extent helpers and the core Matrix operations: building constant and tabulated
 * matrices, flat and nested forms, indexing with sub, expanding flat data into slices, flattening
 * back, slicing, selecting ranges and reading single vectors. Inputs come from ramp, which gives
 * consecutive values, so each expected element follows from its position. rowMajor3x4 holds (r, c)
 * as 4r + c in nested form. Representation kinds are checked through Rep::is and its accessors,
 * and failures are checked by exception type.
 */
#include "foundation/Matrix.h"

#include <gtest/gtest.h>

#include "tests/foundation/matrix_grid.h"

#include <cmath>
#include <numeric>

using namespace foundation;

namespace {

using Rep = MatrixRep<double>;
using Kind = Rep::Kind;
constexpr auto ColMajor = StorageOrder::ColumnMajor;
constexpr auto RowMajor = StorageOrder::RowMajor;

// Returns n consecutive values starting at `from`, as a shared vector.
RealVec ramp(int n, double from = 0.0) {
    std::vector<double> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), from);
    return share(std::move(v));
}

// Copies the contents so that checks compare values rather than vector handles.
std::vector<double> values(const RealVec &v) { return *v; }


// A RowMajor 3 x 4 matrix holding 0 .. 11 row by row, in nested form.
RealMatrix rowMajor3x4() {
    // The rows hold 0..3, 4..7 and 8..11, so for example (2, 3) holds 11.
    return RealMatrix::fromVectorList(std::vector<RealVec>{ramp(4, 0), ramp(4, 4), ramp(4, 8)}, RowMajor);
}

}  // namespace

TEST(IntList, ProductIsCheckedFromTheLastFactor) {
    // The empty product is 1.
    EXPECT_EQ(IntList::product({}), 1);
    EXPECT_EQ(IntList::product({2, 3, 4}), 24);
    // 2^62 * 4 overflows before the factor 0 is reached.
    EXPECT_THROW(IntList::product({0, INT64_C(1) << 62, 4}), OverflowFailure);
    // Here 0 is the last factor, so the running product is already 0 when 2^62 is multiplied in.
    EXPECT_EQ(IntList::product({INT64_C(1) << 62, 0}), 0);
}

TEST(MathUtil, NextPowerOfTwo) {
    struct Case {
        int64_t n;
        int64_t expected;
    };
    // Inputs of 1 or less give 1 and powers of two map to themselves; for example, 1025 rounds up
    // to 2048.
    for (Case c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{1024, 1024}, Case{1025, 2048},
                   Case{INT64_C(1) << 62, INT64_C(1) << 62}}) {
        EXPECT_EQ(MathUtil::nextPowerOfTwo(c.n), c.expected) << c.n;
    }
    // 2^62 + 1 would need 2^63, which does not fit in int64_t.
    EXPECT_THROW(MathUtil::nextPowerOfTwo((INT64_C(1) << 62) + 1), OverflowFailure);
    EXPECT_THROW(MathUtil::nextPowerOfTwo(INT64_MAX), OverflowFailure);
}

TEST(Matrix, ConstantExaminesExtentsOnlyWhereBuilt) {
    // Empty dims build a scalar rather than a nested value.
    Rep s = RealMatrix::constant({}, 2.5);
    ASSERT_TRUE(s.is(Kind::Scalar));
    EXPECT_EQ(s.scalarValue(), 2.5);
    // The negative extent below a zero extent is never reached.
    Rep none = RealMatrix::constant({0, -1}, 1.0);
    ASSERT_TRUE(none.is(Kind::Nested));
    EXPECT_TRUE(none.entries().empty());
    EXPECT_THROW(RealMatrix::constant({-1}, 1.0), SizeFailure);
    // In {2, -1} the outer extent 2 means inner entries are built, so the -1 is reached and
    // rejected.
    EXPECT_THROW(RealMatrix::constant({2, -1}, 1.0), SizeFailure);
    RealMatrix m = RealMatrix::constant(RowMajor, {2, 3}, 7.0);
    EXPECT_EQ(grid(m), (Grid{{7, 7, 7}, {7, 7, 7}}));
}

TEST(Matrix, FromVectorList) {
    // An empty list and vectors of unequal length are both rejected.
    EXPECT_THROW(RealMatrix::fromVectorList(std::vector<RealVec>{}, RowMajor), ShapeFailure<double>);
    EXPECT_THROW(RealMatrix::fromVectorList(std::vector<RealVec>{ramp(3), ramp(4)}, RowMajor), ShapeFailure<double>);
    RealMatrix empty = RealMatrix::fromVectorList(std::vector<RealVec>{ramp(0), ramp(0), ramp(0)}, ColMajor);
    // Three empty vectors in column-major form are three columns of length 0, which gives dims {3,
    // 0}.
    EXPECT_EQ(empty.dims(), (std::vector<int64_t>{3, 0}));
    // Column-major: one column per vector.
    RealMatrix m = RealMatrix::fromVectors(ColMajor, {ramp(2, 0), ramp(2, 10)});
    EXPECT_EQ(grid(m), (Grid{{0, 10}, {1, 11}}));
}

TEST(Matrix, ShapeFailuresAreDistinctPerInstance) {
    // ShapeFailure is a separate type for each element type, so a handler for the double version
    // must not catch the int failure.
    try {
        Matrix<int>::fromVectorList(std::vector<SharedVector<int>>{}, RowMajor);
        FAIL();
    } catch (const ShapeFailure<double> &) {
        FAIL() << "the real instance's handler caught another instance's failure";
    } catch (const ShapeFailure<int> &e) {
        EXPECT_EQ(describeFailure(e), "Shape");
    }
}

TEST(Matrix, FlatFormIndexing) {
    // A flat 2 x 3 matrix needs exactly 6 elements.
    EXPECT_THROW(RealMatrix::fromFlat(RowMajor, {2, 3}, ramp(5)), ShapeFailure<double>);
    RealMatrix m = RealMatrix::fromFlat(RowMajor, {2, 3}, ramp(6));
    struct Case {
        std::vector<int64_t> index;
        double expected;  // NAN: Subscript
    };
    // {1, 2} gives the flat offset 1*3 + 2 = 5. {0, 5} would give offset 5 too, yet it throws, so
    // each index is checked against its own extent.
    for (const Case &c : {Case{{1, 2}, 5}, Case{{0, 0}, 0}, Case{{1, 0}, 3}, Case{{0, 5}, NAN}, Case{{1, 3}, NAN},
                          Case{{2, 0}, NAN}, Case{{-1, 2}, NAN}, Case{{0, -1}, NAN}}) {
        if (std::isnan(c.expected)) {
            EXPECT_THROW(RealMatrix::sub(m.data, c.index), SubscriptFailure) << c.index[0] << "," << c.index[1];
        } else {
            EXPECT_EQ(RealMatrix::sub(m.data, c.index), c.expected);
        }
    }
    // A wrong index count gives ShapeFailure for the flat form, whereas the nested form below
    // throws SubscriptFailure.
    EXPECT_THROW(RealMatrix::sub(m.data, {1}), ShapeFailure<double>);
    EXPECT_THROW(RealMatrix::sub(m.data, {0, 0, 0}), ShapeFailure<double>);
    // A 0-D flat form holds one element.
    EXPECT_EQ(RealMatrix::sub(RealMatrix::fromFlat(RowMajor, {}, ramp(1, 9)).data, {}), 9);
}

TEST(Matrix, NestedIndexing) {
    RealMatrix m = rowMajor3x4();
    EXPECT_EQ(RealMatrix::sub(m.data, {2, 3}), 11);
    EXPECT_THROW(RealMatrix::sub(m.data, {0, 4}), SubscriptFailure);
    EXPECT_THROW(RealMatrix::sub(m.data, {3, 0}), SubscriptFailure);
    EXPECT_THROW(RealMatrix::sub(m.data, {0}), SubscriptFailure);
    EXPECT_THROW(RealMatrix::sub(m.data, {0, 0, 0}), SubscriptFailure);
}

TEST(Matrix, ExpandFlat) {
    RealVec v = ramp(6);
    // The first argument is (start, length, vector), followed by the dims. Row k becomes a slice
    // starting at 3k with length 3.
    Rep r = RealMatrix::expandFlat({0, 6, v}, {2, 3});
    ASSERT_TRUE(r.is(Kind::Nested));
    ASSERT_EQ(r.entries().size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const Rep &e = r.entries()[static_cast<size_t>(k)];
        ASSERT_TRUE(e.is(Kind::Slice));
        EXPECT_EQ(e.asSlice().start, 3 * k);
        EXPECT_EQ(e.asSlice().length, 3);
        EXPECT_EQ(e.vector(), v);  // a window on the same vector
    }
    // A zero extent is an empty value, not a division by zero.
    Rep none = RealMatrix::expandFlat({0, 0, ramp(0)}, {0, 3});
    ASSERT_TRUE(none.is(Kind::Nested));
    EXPECT_TRUE(none.entries().empty());
    // Zero-length rows still give three slices, each of length 0.
    Rep rows = RealMatrix::expandFlat({0, 0, ramp(0)}, {3, 0});
    ASSERT_EQ(rows.entries().size(), 3u);
    EXPECT_EQ(rows.entries()[2].asSlice().length, 0);
    // Empty dims throw SubscriptFailure, and a negative extent throws SizeFailure.
    EXPECT_THROW(RealMatrix::expandFlat({0, 0, ramp(0)}, {}), SubscriptFailure);
    EXPECT_THROW(RealMatrix::expandFlat({0, 6, v}, {-2, 3}), SizeFailure);
}

TEST(Matrix, FlattenSharesWholeVectors) {
    RealVec v = ramp(5);
    // A slice covering the whole vector returns that vector itself, while a partial slice gives a
    // new vector holding just its elements.
    EXPECT_EQ(RealMatrix::flatten(Rep::slice({0, 5, v})), v);
    RealVec part = RealMatrix::flatten(Rep::slice({1, 2, v}));
    EXPECT_NE(part, v);
    EXPECT_EQ(values(part), (std::vector<double>{1, 2}));
    EXPECT_EQ(values(RealMatrix::flatten(Rep::scalar(4))), (std::vector<double>{4}));
    EXPECT_TRUE(RealMatrix::flatten(Rep::nested({}))->empty());
    // Slices of a nested value are joined in one pass; a single whole slice is shared.
    Rep joined = Rep::nested({Rep::slice({3, 2, v}), Rep::slice({0, 1, v})});
    // The elements are taken in entry order: {3, 4} from the first slice, then {0}.
    EXPECT_EQ(values(RealMatrix::flatten(joined)), (std::vector<double>{3, 4, 0}));
    EXPECT_EQ(RealMatrix::flatten(Rep::nested({Rep::slice({0, 5, v})})), v);
    EXPECT_EQ(values(RealMatrix::flatten(rowMajor3x4().rep())), values(ramp(12)));
}

TEST(Matrix, SliceOfAVector) {
    Rep v = Rep::vector(ramp(5));
    // An IndexRange is start and length, where an empty length runs to the end. Start 5 on a
    // length-5 vector gives an empty slice.
    Rep end = RealMatrix::slice(v, {IndexRange{5, {}}});
    EXPECT_EQ(end.asSlice().length, 0);
    Rep mid = RealMatrix::slice(v, {IndexRange{1, 3}});
    EXPECT_EQ(mid.asSlice().start, 1);
    EXPECT_EQ(mid.asSlice().length, 3);
    // Start offsets add up: mid begins at 1, so its index 1 lands at 2 in the base vector.
    Rep inner = RealMatrix::slice(mid, {IndexRange{1, 1}});
    EXPECT_EQ(inner.asSlice().start, 2);
    // Rejected in order: start past the end, a negative start, 2 + 4 > 5, and a negative length.
    for (IndexRange bad : {IndexRange{6, {}}, IndexRange{-1, 1}, IndexRange{2, 4}, IndexRange{0, -1}}) {
        EXPECT_THROW(RealMatrix::slice(v, {bad}), SubscriptFailure) << bad.start;
    }
    // mid has only 3 elements, so length 4 is too long.
    EXPECT_THROW(RealMatrix::slice(mid, {IndexRange{0, 4}}), SubscriptFailure);
    EXPECT_THROW(RealMatrix::slice(v, {IndexRange{0, 1}, IndexRange{0, 1}}), SubscriptFailure);
    EXPECT_THROW(RealMatrix::slice(Rep::scalar(1), {IndexRange{0, 1}}), SubscriptFailure);
    try {
        // A flat representation must be expanded before slicing, and the failure text is checked
        // exactly.
        RealMatrix::slice(Rep::flat(ramp(2)), {});
        FAIL();
    } catch (const Fail &e) {
        EXPECT_EQ(describeFailure(e), "Fail: Internal error: C type should have been expanded for slice'");
    }
}

TEST(Matrix, SliceOfANestedValue) {
    Rep n = RealMatrix::constant({5, 2}, 0.0);
    // On the 5 entries of a nested value, an open range starting at 6 throws SizeFailure, not
    // SubscriptFailure.
    EXPECT_THROW(RealMatrix::slice(n, {IndexRange{6, {}}}), SizeFailure);
    // A zero length is accepted even when it starts past the end.
    EXPECT_TRUE(RealMatrix::slice(n, {IndexRange{7, 0}}).entries().empty());
    EXPECT_THROW(RealMatrix::slice(n, {IndexRange{4, 2}}), SubscriptFailure);
    // Rows 1..3 are kept, and the inner range is applied within each of them.
    EXPECT_EQ(RealMatrix::slice(n, {IndexRange{1, 3}, IndexRange{1, 1}}).entries().size(), 3u);
}

TEST(Matrix, SelectRangesAndColumnRange) {
    RealMatrix m = rowMajor3x4();
    // The arguments are the first column and the count. The result keeps row-major order, and each
    // row keeps 2 of its columns.
    RealMatrix cols = RealMatrix::columnRange(1, 2, m);
    EXPECT_EQ(cols.order, RowMajor);
    EXPECT_EQ(cols.dims(), (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(grid(cols), (Grid{{1, 2}, {5, 6}, {9, 10}}));
    RealMatrix cm = RealMatrix::withOtherOrder(m);
    // The column-major copy gives dims {2, 3}, two columns of length 3, yet the same values.
    RealMatrix cols2 = RealMatrix::columnRange(1, 2, cm);
    EXPECT_EQ(cols2.dims(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(grid(cols2), grid(cols));
    // To the last column when no count is given; the flat form is expanded first.
    RealMatrix flat = RealMatrix::fromFlat(RowMajor, {3, 4}, ramp(12));
    EXPECT_EQ(grid(RealMatrix::columnRange(2, {}, flat)), (Grid{{2, 3}, {6, 7}, {10, 11}}));
    // A negative start and 3 + 2 > 4 columns both throw.
    EXPECT_THROW(RealMatrix::columnRange(-1, 2, m), SubscriptFailure);
    EXPECT_THROW(RealMatrix::columnRange(3, 2, m), SubscriptFailure);
    // Three ranges cannot apply to a 2-D matrix.
    EXPECT_THROW(RealMatrix::selectRanges(m, {IndexRange{0, 1}, IndexRange{0, 1}, IndexRange{0, 1}}),
                 ShapeFailure<double>);
    // A column-major matrix without columns can still be sliced.
    RealMatrix noColumns = RealMatrix::fromFlat(ColMajor, {0, 3}, ramp(0));
    EXPECT_EQ(RealMatrix::columnRange(0, 0, noColumns).dims(), (std::vector<int64_t>{0, 3}));
}

TEST(Matrix, VectorAtAndFirstRowAt) {
    // Column-major 3 x 2: columns [0, 1, 2] and [3, 4, 5].
    RealMatrix m = RealMatrix::fromVectors(ColMajor, {ramp(3, 0), ramp(3, 3)});
    // The order argument picks what the index counts: in row-major, index 1 is row 1, {1, 4}; in
    // column-major, it is column 1.
    EXPECT_EQ(values(RealMatrix::vectorAt(1, m, RowMajor)), (std::vector<double>{1, 4}));
    EXPECT_EQ(values(RealMatrix::vectorAt(1, m, ColMajor)), (std::vector<double>{3, 4, 5}));
    // There are only 2 columns and 3 rows, and a 0-D scalar has no vectors.
    EXPECT_THROW(RealMatrix::vectorAt(2, m, ColMajor), SubscriptFailure);
    EXPECT_THROW(RealMatrix::vectorAt(3, m, RowMajor), SubscriptFailure);
    EXPECT_THROW(RealMatrix::vectorAt(0, RealMatrix{RowMajor, {Rep::scalar(1), {}}}, ColMajor),
                 InternalShapeInconsistencyFailure<double>);

    // One row of 3 columns, nested and flat alike.
    RealMatrix nested = RealMatrix::fromVectors(ColMajor, {ramp(1, 10), ramp(1, 11), ramp(1, 12)});
    RealMatrix flat = RealMatrix::fromFlat(ColMajor, {3, 1}, ramp(3, 10));
    for (const RealMatrix &oneRow : {nested, flat}) {
        // Index 2 reads column 2 of row 0, which holds 12 in both forms.
        EXPECT_EQ(RealMatrix::firstRowAt(2, oneRow), 12);
        EXPECT_THROW(RealMatrix::firstRowAt(3, oneRow), SubscriptFailure);
    }
    EXPECT_EQ(RealMatrix::firstRowAt(2, rowMajor3x4()), 2);
}

TEST(Matrix, Shape2) {
    // Returns the elements flattened row by row together with (rows, columns); a 1-D input throws.
    auto [flat, size] = RealMatrix::shape2(rowMajor3x4());
    EXPECT_EQ(values(flat), values(ramp(12)));
    EXPECT_EQ(size, (std::pair<int64_t, int64_t>{3, 4}));
    EXPECT_THROW(RealMatrix::shape2(RealMatrix::constant(RowMajor, {2}, 0.0)), InternalShapeInconsistencyFailure<double>);
}

TEST(Matrix, ArithmeticOnExtentsIsChecked) {
    // The element count 2^62 * 4 overflows before the data length is compared.
    EXPECT_THROW(RealMatrix::fromFlat(RowMajor, {INT64_C(1) << 62, 4}, ramp(0)), OverflowFailure);
    // Resolving an open range from INT64_MIN against extent 5 overflows.
    EXPECT_THROW(RealMatrix::resolveRanges({5}, {IndexRange{INT64_MIN, {}}}), OverflowFailure);
}

TEST(Matrix, Tabulate) {
    // The function receives each index as {row, column}, so (1, 2) gives 12.
    RealMatrix m = RealMatrix::tabulate(RowMajor, {2, 3}, [](const std::vector<int64_t> &i) {
        return static_cast<double>(10 * i[0] + i[1]);
    });
    EXPECT_EQ(grid(m), (Grid{{0, 1, 2}, {10, 11, 12}}));
    EXPECT_THROW(RealMatrix::tabulate(RowMajor, {2, -1}, [](const std::vector<int64_t> &) { return 0.0; }), SizeFailure);
}
