/*
 * Tests the text form of RealTime ticks used in JSON. Writing always gives "RTx", a sign and
 * sixteen upper-case hex digits of the magnitude. Reading accepts a wider set of hex and decimal
 * spellings and rejects the rest.
 */
#include <gtest/gtest.h>

#include <optional>

#include "protocol/RealTimeText.h"

using foundation::RealTime;
using protocol::realTimeFromJsonText;

namespace {
// Takes raw ticks so cases are plain integers; protocol's function of this name is not imported,
// so the unqualified calls below reach this wrapper.
std::string realTimeToJsonText(int64_t ticks) { return protocol::realTimeToJsonText(RealTime::fromTicks(ticks)); }
}  // namespace

namespace {

TEST(RealTimeText, Writes20CharacterCanonicalForm) {
    EXPECT_EQ(realTimeToJsonText(0), "RTx+0000000000000000");
    EXPECT_EQ(realTimeToJsonText(1764000000), "RTx+0000000069248100");
    // Negative values are written as a sign and a magnitude, so -1 ends in ...0001, not in a
    // two's-complement pattern.
    EXPECT_EQ(realTimeToJsonText(-1), "RTx-0000000000000001");
    EXPECT_EQ(realTimeToJsonText(9223372036620000000LL), "RTx+7FFFFFFFF2019B00");
    EXPECT_EQ(realTimeToJsonText(-9223372036620000000LL), "RTx-7FFFFFFFF2019B00");
}

TEST(RealTimeText, ReadsAcceptedAndRejectedTexts) {
    // Per these cases, the tag is case-sensitive and "RTd" is decimal without a 0x prefix, while
    // "RTx" may take one. Whitespace before the digits and one extra '+' after the sign are
    // accepted, but trailing text is not. A second '-' passes only before zero. Magnitudes above
    // 7FFFFFFFF2019B00 fail.
    const std::pair<const char *, std::optional<int64_t>> cases[] = {
        {"RTx+0000000069248100", 1764000000},
        {"RTd+1764000000", 1764000000},
        {"RTx-0000000069248100", -1764000000},
        {"RTx+69248100", 1764000000},
        {"RTx+00000000000000000069248100", 1764000000},
        {"rtx+69248100", std::nullopt},
        {"RTX+69248100", std::nullopt},
        {"RTx+0x69248100", 1764000000},
        {"RTx+0X69248100", 1764000000},
        {"RTx+6924810a", 0x6924810a},
        {"RTx+0x", std::nullopt},
        {"RTx+0xg", std::nullopt},
        {"RTd+0x10", std::nullopt},
        {"RTx+ 10", 16},
        {"RTx+\t\n10", 16},
        {"RTx+10 ", std::nullopt},
        {"RTx++10", 16},
        {"RTx+-10", std::nullopt},
        {"RTx+~10", std::nullopt},
        {"RTx+-0", 0},
        {"RTx--0", 0},
        {"RTx*10", std::nullopt},
        {"", std::nullopt},
        {"RT", std::nullopt},
        {"RTx", std::nullopt},
        {"RTx+", std::nullopt},
        {"RTx+   ", std::nullopt},
        {"RTx+7FFFFFFFF2019B00", 9223372036620000000LL},
        {"RTx-7FFFFFFFF2019B00", -9223372036620000000LL},
        {"RTx+7FFFFFFFF2019B01", std::nullopt},
        {"RTx+8000000000000000", std::nullopt},
        {"RTd+9223372036854775808", std::nullopt},
        {"RTd+99999999999999999999999", std::nullopt},
        {"RTd+12a", std::nullopt},
        {"RTx-0000000000000000", 0},
    };
    for (const auto &[text, ticks] : cases) {
        auto t = realTimeFromJsonText(text);
        // Presence is compared first, and a value is read only when both sides have one; each
        // message names the text.
        EXPECT_EQ(t.has_value(), ticks.has_value()) << text;
        if (t && ticks) {
            EXPECT_EQ(t->ticks(), *ticks) << text;
        }
    }
}

// Writing then reading must give back the same RealTime, including both ends of the accepted
// range.
TEST(RealTimeText, ReadingInvertsWriting) {
    for (int64_t t : {int64_t(0), int64_t(1), int64_t(-1764000000), int64_t(123456789012345),
                      int64_t(-9223372036620000000LL), int64_t(9223372036620000000LL)})
        EXPECT_EQ(realTimeFromJsonText(realTimeToJsonText(t)), RealTime::fromTicks(t));
}

}  // namespace
