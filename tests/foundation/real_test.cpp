/*
 * Checks that round-half-even sends ties to the even integer whatever floating rounding mode is
 * set, and puts that mode back afterwards. It also checks that conversion to int64 rounds as asked
 * and fails for NaN and for values outside the int64 range.
 */
#include "foundation/Real.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

using namespace foundation;

namespace {

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    // 1.4999999999999998 lies just under 1.5, so it is no tie. 4503599627370497 is above 2^52,
    // where every double is already whole, so it comes back unchanged.
    const std::pair<double, double> cases[] = {
        {2.5, 2.0}, {3.5, 4.0}, {-2.5, -2.0}, {-3.5, -4.0}, {0.5, 0.0}, {1.4999999999999998, 1.0},
        {2.6, 3.0}, {-0.2, -0.0}, {4503599627370497.0, 4503599627370497.0}};
    for (auto [x, r] : cases) EXPECT_EQ(Real::roundHalfEven(x), r) << x;
    EXPECT_TRUE(std::isnan(Real::roundHalfEven(NAN)));
    EXPECT_EQ(Real::roundHalfEven(INFINITY), INFINITY);
    EXPECT_EQ(Real::roundHalfEven(-INFINITY), -INFINITY);
}

TEST(RoundHalfEven, RoundsToNearestAndRestoresAnotherRoundingMode) {
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const double r = Real::roundHalfEven(2.5);
    const int modeAfter = std::fegetround();
    // Restored before the expectations so that a failing check cannot leave upward rounding in
    // place for later tests.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(r, 2.0);
    EXPECT_EQ(modeAfter, FE_UPWARD);
}

TEST(ToInt64, RoundsAsAsked) {
    struct Case {
        double x;
        Rounding rounding;
        int64_t expected;
    };
    // -2^63 is exactly a double and fits as INT64_MIN, and 9223372036854774784 is the largest
    // double below 2^63.
    const Case cases[] = {
        {2.5, Rounding::Nearest, 2},  {-2.5, Rounding::Nearest, -2}, {2.5, Rounding::Floor, 2},
        {-2.5, Rounding::Floor, -3},  {2.1, Rounding::Ceiling, 3},   {-2.9, Rounding::Ceiling, -2},
        {-9223372036854775808.0, Rounding::Nearest, INT64_MIN},
        {9223372036854774784.0, Rounding::Floor, 9223372036854774784},
    };
    for (const auto &c : cases) EXPECT_EQ(Real::toInt64(c.x, c.rounding), c.expected) << c.x;
    EXPECT_EQ(Real::roundToInt(3.5), 4);
    EXPECT_EQ(Real::roundToInt(-0.5), 0);
}

TEST(ToInt64, NaNIsDomainAndOutOfRangeIsOverflow) {
    EXPECT_THROW(Real::roundToInt(NAN), DomainFailure);
    // 2^63 is one past INT64_MAX, and -9223372036854777856 is the next double below -2^63, so both
    // lie just outside the range.
    for (double x : {9223372036854775808.0, -9223372036854777856.0, HUGE_VAL, -HUGE_VAL, 1e300}) {
        EXPECT_THROW(Real::roundToInt(x), OverflowFailure) << x;
    }
    EXPECT_THROW(Real::toInt64(std::nextafter(-9223372036854775808.0, -INFINITY), Rounding::Ceiling),
                 OverflowFailure);
}

}  // namespace
