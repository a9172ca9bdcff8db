/*
 * Exercises complex data stored as interleaved doubles, real part then imaginary part.
 * ComplexVector helpers read, build, divide and take magnitudes over RealVec slices whose start
 * and length count doubles. ComplexMatrix wraps MatrixRep<Complex>, and its dimensions and slices
 * count complex elements. The matrix tests cover building from flat data, flattening, slicing,
 * joining, resizing, magnitudes, tabulating, multiplying in every storage-order pairing and
 * conversion to an interleaved real matrix. Failures are compared either by exception type or by
 * the text that describeFailure gives them.
 */
#include "foundation/ComplexMatrix.h"
#include "foundation/ComplexVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>

using namespace foundation;

namespace {

using CRep = MatrixRep<Complex>;
constexpr auto Col = StorageOrder::ColumnMajor;
constexpr auto Row = StorageOrder::RowMajor;

RealVec vec(std::vector<double> v) { return share(std::move(v)); }

// Builds 0, 1, …, n-1; for example iota(4) is {0, 1, 2, 3}, which makes the double at each index
// easy to predict.
RealVec iota(int n) {
    std::vector<double> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0.0);
    return share(std::move(v));
}

// Runs f and returns describeFailure's text for any std::exception it throws, or "no failure" if
// it returns normally. This lets a check name the exact message when several failures share one
// exception type.
std::string failureText(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return describeFailure(e);
    }
    return "no failure";
}


}  // namespace

// sub(v, k) reads doubles 2k and 2k+1, so index 1 on {1,2,3,4,5} gives 3+4i. An index of 2^62 is
// expected to fail with OverflowFailure rather than SubscriptFailure, as doubling it leaves
// int64_t.
TEST(ComplexVector, SubReadsInterleavedPairs) {
    RealVec v = vec({1, 2, 3, 4, 5});
    EXPECT_EQ(ComplexVector::sub(*v, 1), (Complex{3, 4}));
    EXPECT_THROW(ComplexVector::sub(*v, 2), SubscriptFailure);  // double 5 is missing
    EXPECT_THROW(ComplexVector::sub(*v, -1), SubscriptFailure);
    EXPECT_THROW(ComplexVector::sub(*v, INT64_C(1) << 62), OverflowFailure);
}

// tabulate(n, f) writes 2n doubles, f(k) at positions 2k and 2k+1. A negative count is a
// SizeFailure, and n = 2^62 is an OverflowFailure because 2n = 2^63 does not fit in int64_t.
TEST(ComplexVector, Tabulate) {
    RealVec v = ComplexVector::tabulate(3, [](int64_t k) { return Complex{double(k), -double(k)}; });
    EXPECT_EQ(*v, (std::vector<double>{0, 0, 1, -1, 2, -2}));
    EXPECT_TRUE(ComplexVector::tabulate(0, [](int64_t) { return Complex{}; })->empty());
    EXPECT_THROW(ComplexVector::tabulate(-1, [](int64_t) { return Complex{}; }), SizeFailure);
    EXPECT_THROW(ComplexVector::tabulate(INT64_C(1) << 62, [](int64_t) { return Complex{}; }), OverflowFailure);
}

TEST(ComplexVector, MagnitudesOfASlice) {
    RealVec v = vec({9, 9, 3, -4, 0, 1});
    // The slice {2, 4} covers the doubles 3, -4, 0, 1, giving magnitudes |3-4i| = 5 and |0+i| = 1.
    EXPECT_EQ(*ComplexVector::magnitudes(ElementSlice<double>{2, 4, v}), (std::vector<double>{5, 1}));
    EXPECT_EQ(failureText([&] { ComplexVector::magnitudes(ElementSlice<double>{2, 3, v}); }),
              "Fail: Argument vector must have even length");
    EXPECT_EQ(failureText([&] { ComplexVector::magnitudes(ElementSlice<double>{1, 2, v}); }),
              "Fail: Argument slice must begin at even element in complex interleaved vector");
    // Start 4 plus length 4 reaches double 8 of a 6-double vector, so the bounds check fails after
    // the even-length and even-start checks pass.
    EXPECT_EQ(failureText([&] { ComplexVector::magnitudes(ElementSlice<double>{4, 4, v}); }), "Subscript");
    // A length of -3 is odd, so the even-length check rejects it before any bounds check looks at
    // its sign.
    EXPECT_EQ(failureText([&] { ComplexVector::checkEvenLength(ElementSlice<double>{0, -3, v}); }),
              "Fail: Argument vector must have even length");
}

TEST(ComplexMatrix, FlatFormCountsComplexElements) {
    RealVec v = iota(12);
    // Dimensions count complex elements: 2 × 3 needs 6 elements, or 12 doubles. In column-major
    // order, element (1, 2) is element 2·2+1 = 5, which sits in doubles 10 and 11.
    ComplexMatrix m = ComplexMatrix::fromFlat(Col, {2, 3}, v);
    EXPECT_EQ(ComplexMatrix::sub(m.data, {1, 2}), (Complex{10, 11}));
    // expanded splits the flat data into two entries. The second is a slice of v starting at 3
    // with length 3.
    CRep e = ComplexMatrix::expanded(m.data).rep;
    ASSERT_EQ(e.entries().size(), 2u);
    EXPECT_EQ(e.entries()[1].asSlice().start, 3);
    EXPECT_EQ(e.entries()[1].asSlice().length, 3);
    EXPECT_EQ(e.entries()[1].vector(), v);
    // Ten doubles hold only 5 complex elements, one short of the 6 that 2 × 3 needs.
    EXPECT_THROW(ComplexMatrix::fromFlat(Col, {2, 3}, iota(10)), ShapeFailure<Complex>);
    // An odd trailing double belongs to no element.
    EXPECT_EQ(ComplexMatrix::fromFlat(Row, {2}, iota(5)).dims(), (std::vector<int64_t>{2}));
}

TEST(ComplexMatrix, FlattenAndSlice) {
    RealVec v = iota(10);
    // Here the slice counts complex elements, so start 1 and length 2 cover doubles 2 to 5. The
    // slice {0, 5} spans all 10 doubles, and flattening it yields v itself.
    EXPECT_EQ(*ComplexMatrix::flatten(CRep::slice({1, 2, v})), (std::vector<double>{2, 3, 4, 5}));
    EXPECT_EQ(ComplexMatrix::flatten(CRep::slice({0, 5, v})), v);
    EXPECT_EQ(*ComplexMatrix::flatten(CRep::scalar({3, -4})), (std::vector<double>{3, -4}));
    CRep whole = CRep::vector(v);
    // A range starting at 5 on a 5-element vector is empty. Starting at 6 is past the end and
    // fails.
    EXPECT_EQ(ComplexMatrix::slice(whole, {IndexRange{5, {}}}).asSlice().length, 0);
    EXPECT_THROW(ComplexMatrix::slice(whole, {IndexRange{6, {}}}), SubscriptFailure);
    // Element 1 of this part is element 2 of the whole vector, that is, doubles 4 and 5.
    CRep part = ComplexMatrix::slice(whole, {IndexRange{1, 2}});
    EXPECT_EQ(ComplexMatrix::sub(MatrixData<Complex>{part, {2}}, {1}), (Complex{4, 5}));
}

TEST(ComplexMatrix, JoinsCopyPairsAndPadWithComplexZero) {
    // One 4-double vector read row-wise is a 1 × 2 matrix. b's single 2-double vector read
    // column-wise is 1 × 1, so joining the columns gives 1 × 3 with b's element last.
    ComplexMatrix a = ComplexMatrix::fromVectorList(std::vector<RealVec>{vec({1, 1, 2, 2})}, Row);
    ComplexMatrix b = ComplexMatrix::fromVectorList(std::vector<RealVec>{vec({3, 3})}, Col);
    ComplexMatrix joined = ComplexMatrix::concatColumns({a, b});
    EXPECT_EQ(joined.dims(), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(ComplexMatrix::at(joined, 0, 2), (Complex{3, 3}));
    // Growing to 2 × 3 keeps a's elements where they were and fills every new cell, in the new row
    // and the new column, with the complex zero.
    ComplexMatrix grown = ComplexMatrix::resize(2, 3, a);
    EXPECT_EQ(ComplexMatrix::at(grown, 0, 1), (Complex{2, 2}));
    EXPECT_EQ(ComplexMatrix::at(grown, 1, 2), (Complex{}));
    EXPECT_EQ(ComplexMatrix::at(grown, 0, 2), (Complex{}));
}

TEST(ComplexMatrix, Magnitudes) {
    ComplexMatrix m = ComplexMatrix::fromFlat(Row, {1, 2}, vec({3, 4, 0, -2}));
    // Magnitudes keep the storage order and dimensions: |3+4i| = 5 and |0-2i| = 2. A
    // one-dimensional {2} matrix has no rows-and-columns shape, and magnitudes rejects it.
    RealMatrix r = ComplexMatrix::magnitudes(m);
    EXPECT_EQ(r.order, Row);
    EXPECT_EQ(r.dims(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(*RealMatrix::flatten(r.rep()), (std::vector<double>{5, 2}));
    EXPECT_EQ(*ComplexMatrix::toMagnitudes(m), (std::vector<double>{5, 2}));
    EXPECT_THROW(ComplexMatrix::magnitudes(ComplexMatrix::fromFlat(Row, {2}, vec({3, 4, 0, 1}))),
                 InternalShapeInconsistencyFailure<Complex>);
}

TEST(ComplexMatrix, TabulateIsRowMajor) {
    // tabulate calls f(row, column) and stores the result row-major. A single dimension is
    // rejected, and 2^62 × 4 elements overflow int64_t.
    ComplexMatrix m = ComplexMatrix::tabulate({2, 3}, [](int64_t i, int64_t j) { return Complex{double(i), double(j)}; });
    EXPECT_EQ(m.order, Row);
    EXPECT_EQ(ComplexMatrix::at(m, 1, 2), (Complex{1, 2}));
    EXPECT_THROW(ComplexMatrix::tabulate({6}, [](int64_t, int64_t) { return Complex{}; }),
                 InternalShapeInconsistencyFailure<Complex>);
    EXPECT_THROW(ComplexMatrix::tabulate({INT64_C(1) << 62, 4}, [](int64_t, int64_t) { return Complex{}; }),
                 OverflowFailure);
}

// The product against a plain triple loop, for every pair of storage orders.
TEST(ComplexMatrix, MultiplyMatchesTheDefinitionInEveryOrder) {
    // A 3 × 4 matrix times a 4 × 2 matrix gives 3 × 2. Each entry is checked against a
    // std::complex sum over the 4 inner terms, within 1e-12, for all four order pairings made by
    // inOrder.
    const int64_t m = 3, k = 4, n = 2;
    auto fa = [](int64_t i, int64_t j) { return Complex{double(i + 1), double(j) - 0.5}; };
    auto fb = [](int64_t i, int64_t j) { return Complex{double(2 * j - i), double(i * j) + 1}; };
    ComplexMatrix a = ComplexMatrix::tabulate({m, k}, fa);
    ComplexMatrix b = ComplexMatrix::tabulate({k, n}, fb);
    for (StorageOrder oa : {Row, Col}) {
        for (StorageOrder ob : {Row, Col}) {
            ComplexMatrix p = ComplexMatrix::multiply(ComplexMatrix::inOrder(a, oa), ComplexMatrix::inOrder(b, ob));
            ASSERT_EQ(p.rows(), m);
            ASSERT_EQ(p.columns(), n);
            for (int64_t i = 0; i < m; ++i) {
                for (int64_t j = 0; j < n; ++j) {
                    std::complex<double> sum = 0;
                    for (int64_t t = 0; t < k; ++t) {
                        sum += std::complex<double>(fa(i, t).re, fa(i, t).im) * std::complex<double>(fb(t, j).re, fb(t, j).im);
                    }
                    Complex got = ComplexMatrix::at(p, i, j);
                    EXPECT_NEAR(got.re, sum.real(), 1e-12);
                    EXPECT_NEAR(got.im, sum.imag(), 1e-12);
                }
            }
        }
    }
}

TEST(ComplexMatrix, MultiplyShapes) {
    ComplexMatrix a = ComplexMatrix::constant(Row, {2, 3}, Complex{1, 0});
    // A 2 × 3 times a 2 × 3 has inner extents 3 and 2, which do not agree, so it fails with
    // SubscriptFailure. A one-dimensional right operand fails with the shape-inconsistency error
    // instead.
    EXPECT_THROW(ComplexMatrix::multiply(a, a), SubscriptFailure);
    EXPECT_THROW(ComplexMatrix::multiply(a, ComplexMatrix::constant(Row, {3}, Complex{})),
                 InternalShapeInconsistencyFailure<Complex>);
    // Zero extents give an empty or all-zero product without touching BLAS bounds.
    ComplexMatrix none = ComplexMatrix::constant(Row, {2, 0}, Complex{});
    ComplexMatrix zeroRows = ComplexMatrix::constant(Row, {0, 4}, Complex{});
    // With an inner extent of zero, 2 × 0 times 0 × 4 still has shape 2 × 4, and every entry is
    // the complex zero.
    ComplexMatrix p = ComplexMatrix::multiply(none, zeroRows);
    EXPECT_EQ(p.dims(), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(ComplexMatrix::at(p, 1, 3), (Complex{}));
    EXPECT_EQ(ComplexMatrix::multiply(zeroRows, ComplexMatrix::constant(Col, {0, 4}, Complex{})).dims(),
              (std::vector<int64_t>{0, 0}));
}

TEST(ComplexVector, Divide) {
    // (1 + i) / i = 1 - i
    EXPECT_EQ(*ComplexVector::divide(vec({1, 1}), vec({0, 1})), (std::vector<double>{1, -1}));
    // Windows are counted in doubles and start at even doubles.
    RealVec x = vec({9, 9, 6, 8, 1, 0});
    RealVec y = vec({2, 0, 0, 0});
    // Counted in doubles, x from 2 for 4 is 6+8i and 1+0i, and the denominators are 2 and 1. The
    // quotients are 3+4i and 1+0i.
    EXPECT_EQ(*ComplexVector::divide(ElementSlice<double>{2, 4, x}, ElementSlice<double>{0, 4, vec({2, 0, 1, 0})}),
              (std::vector<double>{3, 4, 1, 0}));
    // Zero-length slices give an empty result, even with start 4 on y, which holds only 4 doubles.
    EXPECT_TRUE(ComplexVector::divide(ElementSlice<double>{0, 0, x}, ElementSlice<double>{4, 0, y})->empty());
}

// The cases fix the order of divide's checks. First the numerator must have even length, whatever
// the denominator is. Next the two lengths must be equal, then both starts must be even, and only
// then are the bounds checked. -2 is an even start but out of range. In {2, 4, four}, 2 + 4
// exceeds four's 4 doubles. A length of -2 passes the even and equal checks and fails on bounds.
TEST(ComplexVector, DivideChecksInOrder) {
    RealVec six = iota(6);
    RealVec four = iota(4);
    struct Case {
        ElementSlice<double> numerator, denominator;
        std::string expected;
    };
    const std::string evenLength = "Fail: Argument vector must have even length";
    const std::string equalLength = "Fail: Argument vectors must be of equal length";
    const std::string evenStart = "Fail: Argument slice must begin at even element in complex interleaved vector";
    const Case cases[] = {
        {{0, 3, six}, {0, 4, six}, evenLength},   // whatever the denominator's length
        {{0, 3, six}, {0, 3, six}, evenLength},
        {{0, 4, six}, {0, 6, six}, equalLength},
        {{1, 4, six}, {0, 4, six}, evenStart},
        {{0, 4, six}, {-1, 4, six}, evenStart},  // a negative odd start is odd too
        {{-2, 4, six}, {0, 4, six}, "Subscript"},
        {{4, 4, six}, {0, 4, six}, "Subscript"},
        {{0, 4, six}, {2, 4, four}, "Subscript"},
        {{0, -2, six}, {0, -2, six}, "Subscript"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(failureText([&] { ComplexVector::divide(c.numerator, c.denominator); }), c.expected)
            << c.numerator.start << " " << c.numerator.length;
    }
}

TEST(ComplexMatrix, AsInterleavedKeepsColumns) {
    // 2 x 2 complex, row-major: [[1+2i, 3+4i], [5+6i, 7+8i]].
    ComplexMatrix m = ComplexMatrix::fromFlat(Row, {2, 2}, vec({1, 2, 3, 4, 5, 6, 7, 8}));
    // Each complex column becomes a real column of re, im pairs taken down its rows. The 2 × 2
    // complex matrix therefore turns into a 4 × 2 column-major real matrix: column 0 is 1, 2, 5,
    // 6.
    RealMatrix r = ComplexMatrix::asInterleaved(m);
    EXPECT_EQ(r.order, Col);
    EXPECT_EQ(r.rows(), 4);
    EXPECT_EQ(r.columns(), 2);
    EXPECT_EQ(*RealMatrix::vectorAt(0, r, Col), (std::vector<double>{1, 2, 5, 6}));
    EXPECT_EQ(*RealMatrix::vectorAt(1, r, Col), (std::vector<double>{3, 4, 7, 8}));
    RealMatrix none = ComplexMatrix::asInterleaved(ComplexMatrix::constant(Col, {0, 3}, Complex{}));
    EXPECT_EQ(none.dims(), (std::vector<int64_t>{0, 6}));
}
