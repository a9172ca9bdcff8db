/*
 * Pins down the text of Format's conversions for integers, reals and times. Reals come as six
 * significant digits, realOrInt output, twelve-digit realText and fixed decimals. Times come as
 * durations in seconds to three places and optional RealTime values. NaN of either sign,
 * infinities and negative zero are covered.
 */
#include "foundation/Format.h"

#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace foundation;

namespace {

TEST(FormatInteger, PlainDecimalWithMinus) {
    const std::pair<int64_t, const char *> cases[] = {
        {0, "0"}, {-1, "-1"}, {1234567, "1234567"}, {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"}};
    for (auto [n, text] : cases) EXPECT_EQ(Format::integer(n), text);
}

// One input and its two expected texts. PrintTo names each parameterised case by its real text in
// test output.
struct RealCase {
    double x;
    const char *real;       // Format::real
    const char *realOrInt;  // Format::realOrInt
};

void PrintTo(const RealCase &c, std::ostream *os) { *os << c.real; }

class FormatRealTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(FormatRealTest, SixSignificantDigitsAndWholeValuesAsIntegers) {
    const auto &c = GetParam();
    EXPECT_EQ(Format::real(c.x), c.real);
    EXPECT_EQ(Format::realOrInt(c.x), c.realOrInt);
}

// real and realOrInt differ only on 1000000 and -1000000, which realOrInt prints as whole numbers,
// and on -0.0, which it prints as "0". 1000001 is "1e+06" in both. NaN prints as "nan" whatever
// its sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRealTest,
    ::testing::Values(RealCase{0.5, "0.5", "0.5"}, RealCase{0.1, "0.1", "0.1"}, RealCase{-3.0, "-3", "-3"},
                      RealCase{1e-4, "0.0001", "0.0001"}, RealCase{1e-5, "1e-05", "1e-05"},
                      RealCase{999999.0, "999999", "999999"}, RealCase{1000000.0, "1e+06", "1000000"},
                      RealCase{-1000000.0, "-1e+06", "-1000000"}, RealCase{1000001.0, "1e+06", "1e+06"},
                      RealCase{1e7, "1e+07", "1e+07"}, RealCase{2.5, "2.5", "2.5"},
                      RealCase{3.14159265, "3.14159", "3.14159"}, RealCase{-0.0, "-0", "0"},
                      RealCase{std::nan(""), "nan", "nan"}, RealCase{-std::nan(""), "nan", "nan"},
                      RealCase{0.0 / std::numeric_limits<double>::quiet_NaN(), "nan", "nan"},
                      RealCase{INFINITY, "inf", "inf"}, RealCase{-INFINITY, "-inf", "-inf"},
                      RealCase{-1.5e-300, "-1.5e-300", "-1.5e-300"}));

TEST(FormatReal, NaNFromZeroOverZeroIsPlainNan) {
    // volatile keeps 0/0 from being folded at compile time, so the NaN comes from a runtime
    // division and must still print without a sign.
    volatile double zero = 0.0;
    EXPECT_EQ(Format::real(zero / zero), "nan");
}

TEST(FormatRealText, TwelveSignificantDigits) {
    // realText keeps twelve significant digits: 1/3 shows twelve 3s, while 123456789012345, with
    // fifteen digits, switches to exponent form.
    const std::pair<double, const char *> cases[] = {
        {0.1, "0.1"}, {1.0 / 3.0, "0.333333333333"}, {-2.5, "-2.5"}, {1500000.0, "1500000"},
        {123456789012345.0, "1.23456789012e+14"}, {1e-7, "1e-07"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
        {-std::nan(""), "nan"}};
    for (auto [x, text] : cases) EXPECT_EQ(Format::realText(x), text) << x;
}

TEST(FormatDurationSeconds, ThreeDigitsAfterThePoint) {
    // Nanoseconds are rounded to milliseconds. 1.5 ms and 2.5 ms both give "0.002", while one
    // nanosecond more than 2.5 ms gives "0.003". -0.4 ms gives "0.000" with no minus sign, and
    // INT64_MIN is formatted without overflowing.
    const std::pair<int64_t, const char *> cases[] = {
        {40 * Clock::nanosPerMilli, "0.040"}, {0, "0.000"}, {500 * Clock::nanosPerMilli, "0.500"},
        {-2 * Clock::nanosPerSecond, "-2.000"}, {1234567890, "1.235"}, {1500000, "0.002"},
        {2500000, "0.002"}, {2500001, "0.003"}, {-400000, "0.000"},
        {INT64_MIN, "-9223372036.855"}};
    for (auto [nanos, text] : cases) EXPECT_EQ(Format::durationSeconds(nanos), text) << nanos;
}

TEST(FormatTime, SignedSecondsOrNone) {
    // A missing time is "*none*". 22050 frames at 44100 Hz is 0.5 s, and maxTicks is shown with
    // six significant digits.
    EXPECT_EQ(Format::time(std::nullopt), "*none*");
    EXPECT_EQ(Format::time(RealTime::fromTicks(-RealTime::ticksPerSecond)), "-1");
    EXPECT_EQ(Format::time(RealTime::fromFrames(44100.0, 22050)), "0.5");
    EXPECT_EQ(Format::time(RealTime::fromTicks(RealTime::maxTicks)), "5.22867e+09");
}

}  // namespace

TEST(FormatFixed, ExactDecimals) {
    struct Case {
        double x;
        int decimals;
        const char *text;
    } cases[] = {
        {2.0, 0, "2"},           {-40.0, 0, "-40"},     {0.0005, 3, "0.001"},  {0.05, 3, "0.050"},
        {-0.0004, 3, "-0.000"},  {1.25, 1, "1.2"},      {1e6, 6, "1000000.000000"}, {2.5, -1, "2"},
        {std::nan(""), 2, "nan"}, {-INFINITY, 2, "-inf"},
    };
    // 1.25 to one place gives "1.2", and 0.0005 to three gives "0.001". -0.0004 keeps its minus as
    // "-0.000". A negative decimals count applied to 2.5 gives "2".
    for (const Case &c : cases) EXPECT_EQ(foundation::Format::fixed(c.x, c.decimals), c.text) << c.x;
}
