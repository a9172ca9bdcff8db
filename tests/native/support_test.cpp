#include "native/ks_native.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct DoubleCase {
    double x;
    const char *text;
};

class StringFromDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(StringFromDouble, WritesSixSignificantDigits) {
    char buf[32];
    int len = string_from_double(buf, sizeof buf, GetParam().x);
    EXPECT_STREQ(buf, GetParam().text);
    EXPECT_EQ(len, static_cast<int>(std::string(GetParam().text).size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, StringFromDouble,
                         ::testing::Values(DoubleCase{0.1, "0.1"}, DoubleCase{1234567.0, "1.23457e+06"},
                                           DoubleCase{100000.0, "100000"}, DoubleCase{1e-5, "1e-05"},
                                           DoubleCase{-2.5, "-2.5"},
                                           DoubleCase{std::numeric_limits<double>::infinity(), "inf"}));

TEST(StringFromDouble, NanIsWrittenWithoutSign) {
    char buf[32];
    volatile double zero = 0.0;
    EXPECT_EQ(string_from_double(buf, sizeof buf, zero / zero), 3);
    EXPECT_STREQ(buf, "nan");
    EXPECT_EQ(string_from_float(buf, sizeof buf, -std::nanf("")), 3);
    EXPECT_STREQ(buf, "nan");
}

TEST(StringFromDouble, ShortBufferTruncatesButReturnsFullLength) {
    char buf[4];
    EXPECT_EQ(string_from_double(buf, sizeof buf, 1234567.0), 11);
    EXPECT_STREQ(buf, "1.2");
}

TEST(StringFromFloat, WidensBeforeFormatting) {
    char buf[32];
    string_from_float(buf, sizeof buf, 0.1f);
    EXPECT_STREQ(buf, "0.1");
    string_from_int64(buf, sizeof buf, -9223372036854775807LL - 1);
    EXPECT_STREQ(buf, "-9223372036854775808");
}

}  // namespace
