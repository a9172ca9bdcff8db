#include "foundation/Vector.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace foundation;

TEST(RealVector, ConvolveAt) {
    std::vector<double> a{1, 2, 3};
    std::vector<double> b{1, 1};
    const double expected[] = {1, 3, 5, 3, 0};
    for (int64_t k = 0; k < 5; ++k) EXPECT_EQ(RealVector::convolveAt(a, b, 3, 2, k), expected[k]) << k;
    EXPECT_EQ(RealVector::convolveAt(a, b, 3, 2, -1), 0.0);
    // Bounds beyond the vectors read outside them.
    EXPECT_THROW(RealVector::convolveAt(a, b, 4, 2, 3), SubscriptFailure);
    EXPECT_THROW(RealVector::convolveAt(a, b, 3, 3, 2), SubscriptFailure);
    EXPECT_THROW(RealVector::convolveAt(a, b, INT64_MIN, 2, 0), OverflowFailure);
}

TEST(RealVector, ConvolveAtAddsFromTheSmallestIndex) {
    // From the smallest j: (1 + 2^53) rounds to 2^53, and - 2^53 gives 0; the
    // other order would give 1.
    const double big = 9007199254740992.0;
    std::vector<double> a{1, big, -big};
    EXPECT_EQ(RealVector::convolveAt(a, std::vector<double>{1, 1, 1}, 3, 3, 2), 0.0);
}

TEST(RealVector, PeakLobeSum) {
    struct Case {
        std::vector<double> v;
        int64_t i;
        double expected;
    };
    const Case cases[] = {
        {{1, 3, 5, 4, 2, 6}, 2, 13},  // the valley 2 is left out; the run to the start includes 1
        {{5, 5}, 1, 0},               // an equal left neighbour: no peak
        {{5, 5}, 0, 10},              // an equal right neighbour is allowed
        {{4}, 0, 4},
        {{1, 3, 5, 4, 2, 6}, 5, 6},   // the left run stops at once: 4 is not below 2
        {{1, 3, 5, 4, 2, 6}, 3, 0},
        {{0, 9, 3, 2, 1}, 1, 15},     // a falling run to the end includes the end element
    };
    for (const Case &c : cases) EXPECT_EQ(RealVector::peakLobeSum(c.v, c.i), c.expected) << c.i;
    EXPECT_THROW(RealVector::peakLobeSum({1, 2}, 2), SubscriptFailure);
    EXPECT_THROW(RealVector::peakLobeSum({1, 2}, -1), SubscriptFailure);
    EXPECT_THROW(RealVector::peakLobeSum({NAN, 2}, 1), UnorderedFailure);
    EXPECT_THROW(RealVector::peakLobeSum({1, 2, NAN}, 1), UnorderedFailure);
    // A NaN beyond the neighbours ends its flank.
    EXPECT_EQ(RealVector::peakLobeSum({NAN, 1, 3, 2, 1}, 2), 6);
}

TEST(Vector, TabulateAndConcat) {
    std::vector<int64_t> calls;
    std::vector<double> v = Vector::tabulate<double>(3, [&](int64_t i) {
        calls.push_back(i);
        return i * 0.5;
    });
    EXPECT_EQ(v, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(calls, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_THROW(Vector::tabulate<double>(-1, [](int64_t) { return 0.0; }), SizeFailure);
    EXPECT_TRUE(Vector::concat<double>({}).empty());
    EXPECT_EQ(Vector::concat<double>({share(std::vector<double>{1}), share(std::vector<double>{}),
                                      share(std::vector<double>{2, 3})}),
              (std::vector<double>{1, 2, 3}));
}

TEST(RealVector, NormaliseL1) {
    EXPECT_EQ(RealVector::normaliseL1({0.5, -0.5, 1.0}, 5e-05), (std::vector<double>{0.25, -0.25, 0.5}));
    // Below the threshold the vector is silenced, not amplified.
    EXPECT_EQ(RealVector::normaliseL1({1e-5, -2e-5}, 5e-05), (std::vector<double>{0, 0}));
    EXPECT_TRUE(RealVector::normaliseL1({}, 5e-05).empty());
    EXPECT_EQ(RealVector::normaliseL1({0, 0}, 0), (std::vector<double>{0, 0}));
    // A sum that is not a number passes the threshold test and scales by 1.
    std::vector<double> withNaN = RealVector::normaliseL1({NAN, 2}, 5e-05);
    EXPECT_TRUE(std::isnan(withNaN[0]));
    EXPECT_EQ(withNaN[1], 2);
}

TEST(RealVector, NormaliseModes) {
    // Mode 0: the largest absolute value m goes to log10(1 + m).
    std::vector<double> peak = RealVector::normalise({-9.0, 3.0}, 0);
    EXPECT_DOUBLE_EQ(peak[0], -1.0);
    EXPECT_DOUBLE_EQ(peak[1], 3.0 / 9.0);
    EXPECT_EQ(RealVector::normalise({0.0, 0.0}, 0), (std::vector<double>{0.0, 0.0}));
    EXPECT_THROW(RealVector::normalise({}, 0), SubscriptFailure);
    // Mode 1: absolute values summing to 1; a zero sum leaves the values.
    EXPECT_EQ(RealVector::normalise({0.5, -0.5, 1.0}, 1), (std::vector<double>{0.25, -0.25, 0.5}));
    EXPECT_EQ(RealVector::normalise({0.0, 0.0}, 1), (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(RealVector::normalise({}, 1).empty());
    // Other modes: a copy.
    EXPECT_EQ(RealVector::normalise({0.5, -7.0}, 2), (std::vector<double>{0.5, -7.0}));
}

TEST(RealVector, NormaliseRowsL1) {
    RealMatrix m = RealVector::normaliseRowsL1({share(std::vector<double>{1, 3}), share(std::vector<double>{0, 0})});
    EXPECT_EQ(m.order, StorageOrder::RowMajor);
    EXPECT_EQ(*RealMatrix::vectorAt(0, m, StorageOrder::RowMajor), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(*RealMatrix::vectorAt(1, m, StorageOrder::RowMajor), (std::vector<double>{0, 0}));
    EXPECT_THROW(RealVector::normaliseRowsL1({}), ShapeFailure<double>);
    EXPECT_THROW(RealVector::normaliseRowsL1({share(std::vector<double>(3)), share(std::vector<double>(4))}),
                 ShapeFailure<double>);
}

TEST(Vector, SliceList) {
    auto v = share(std::vector<double>{0, 1, 2, 3, 4});
    auto slices = Vector::sliceList(v, {Vector::Segment{1, 7, 2}, Vector::Segment{3, 8, {}}, Vector::Segment{5, 9, {}}});
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0].elements(), (std::vector<double>{1, 2}));
    EXPECT_EQ(slices[1].elements(), (std::vector<double>{3, 4}));
    EXPECT_TRUE(slices[2].empty());
    EXPECT_EQ(slices[0].vector, v);
    EXPECT_THROW(Vector::sliceList(v, {Vector::Segment{6, 0, {}}}), SubscriptFailure);
    EXPECT_THROW(Vector::sliceList(v, {Vector::Segment{2, 0, 4}}), SubscriptFailure);
    EXPECT_THROW(Vector::sliceList(v, {Vector::Segment{-1, 0, 1}}), SubscriptFailure);
}
