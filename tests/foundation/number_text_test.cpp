#include "foundation/NumberText.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using foundation::NumberText::writeInteger;
using foundation::NumberText::writeReal;

// The text is the C library's "%.6lg" for every value: wide random bit
// patterns, values with few decimals (the drawings' coordinates), values of
// every decimal exponent from -5 to 7, and values one unit in the last place
// either side of a rounding tie and on exact ties.
TEST(NumberText, RealIsWhatTheCLibraryWritesWithSixDigits) {
    std::mt19937_64 random(7);
    std::vector<double> values{0.0,        -0.0,   5e-324,   -std::numeric_limits<double>::max(),
                               999999.5,   999999.4, 9999995.0, 0.0001234565,
                               0.1,        1e-4,   1e-5,     std::nextafter(1e-4, 0.0),
                               99999.95,   1e6,    -999999.7, -std::numeric_limits<double>::infinity(),
                               12345.25,   12345.75, 100000.5, -100001.5};
    for (int i = 0; i < 20000; ++i) {
        const double x = std::bit_cast<double>(random());
        if (!std::isnan(x)) values.push_back(x);
        const double coordinate = double(int64_t(random() % 16000000) - 8000000) / 10000.0;
        values.push_back(coordinate);
        values.push_back(std::pow(10.0, double(random() % 12000) / 1000.0 - 5.0) * (random() % 2 ? 1 : -1));
        const double tie = double(int64_t(random() % 9000000) + 1000000) * 10.0 + 5.0;  // 7 digits ending in 5
        for (int e = -12; e <= 6; e += 3) {
            const double t = tie * std::pow(10.0, e - 7);
            values.insert(values.end(), {t, std::nextafter(t, 0.0), std::nextafter(t, 1e300)});
        }
    }
    int differing = 0;
    for (double x : values) {
        char ours[32], theirs[32];
        const int len = writeReal(ours, sizeof ours, x);
        std::snprintf(theirs, sizeof theirs, "%.6lg", x);
        if (std::string(ours) != theirs || len != int(std::strlen(theirs))) {
            if (++differing < 5) ADD_FAILURE() << std::hexfloat << x << ": " << ours << " against " << theirs;
        }
    }
    EXPECT_EQ(differing, 0);
}

// The integer text is C's "%lld" at both ends of the range; a buffer too
// short for it keeps what fits and the length is still the whole text's.
TEST(NumberText, IntegerIsTheCLibrarysText) {
    for (int64_t x : {int64_t{0}, int64_t{-12}, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        char ours[24], theirs[24];
        const int len = writeInteger(ours, sizeof ours, x);
        std::snprintf(theirs, sizeof theirs, "%lld", static_cast<long long>(x));
        EXPECT_STREQ(ours, theirs);
        EXPECT_EQ(len, static_cast<int>(std::strlen(theirs)));
    }
    char shortBuf[3];
    EXPECT_EQ(writeInteger(shortBuf, sizeof shortBuf, -1234), 5);
    EXPECT_STREQ(shortBuf, "-1");
}

// With no room at all nothing is written, and the length is still known: a
// caller can measure before it writes. NaN of either sign is "nan".
TEST(NumberText, NoRoomWritesNothingButGivesTheLength) {
    char untouched[4] = {'x', 'x', 'x', '\0'};
    EXPECT_EQ(writeReal(untouched, 0, -0.015625), 9);  // "-0.015625"
    EXPECT_EQ(writeReal(untouched, 0, -std::nan("")), 3);
    EXPECT_EQ(writeInteger(untouched, 0, 123456), 6);
    EXPECT_STREQ(untouched, "xxx");
    EXPECT_EQ(writeReal(untouched, sizeof untouched, -std::nan("")), 3);
    EXPECT_STREQ(untouched, "nan");
}

}  // namespace
