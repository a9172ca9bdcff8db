/*
 * Checks interpolate, which puts values into %1 to %9 placeholders, turns %% into %, and, for each
 * placeholder it cannot fill, keeps that placeholder and writes a warning to standard error. It
 * also checks escape, whose output interpolates back to its input.
 */
#include "foundation/StringInterpolate.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using foundation::StringInterpolate::escape;
using foundation::StringInterpolate::interpolate;

namespace {

struct InterpolateCase {
    const char *format;
    std::vector<std::string> args;
    std::string expected;
    std::string warnings;  // exact standard error text
};

void PrintTo(const InterpolateCase &c, std::ostream *os) { *os << '"' << c.format << '"'; }

// Builds one exact warning line; it quotes the format, not the output.
std::string warning(const std::string &what, const std::string &format) {
    return "StringInterpolate: WARNING: " + what + " in string interpolation for \"" + format + "\"\n";
}

class InterpolateTest : public ::testing::TestWithParam<InterpolateCase> {};

TEST_P(InterpolateTest, FillsPlaceholdersAndWarnsOnStandardError) {
    const auto &c = GetParam();
    ::testing::internal::CaptureStderr();
    // Only this call runs while standard error is captured, so any warning text comes from it.
    const std::string out = interpolate(c.format, c.args);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(err, c.warnings);
}

// Only one digit is read, so "%10" is %1 followed by 0. Values put in are not scanned again, and a
// lone % at the end passes without a warning. Warnings come in the order their placeholders
// appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterpolateTest,
    ::testing::Values(
        InterpolateCase{"", {"a"}, "", ""},
        InterpolateCase{"%1 (%2%%)", {"a", "50"}, "a (50%)", ""},
        InterpolateCase{"%%1", {"x"}, "%1", ""},
        InterpolateCase{"%10", {"a"}, "a0", ""},
        InterpolateCase{"%9", {"1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "nine", ""},
        InterpolateCase{"%2%1", {"a", "b", "unused"}, "ba", ""},
        InterpolateCase{"50%", {}, "50%", ""},
        InterpolateCase{"[%1] %2", {"%1 and %%", "%2"}, "[%1 and %%] %2", ""},
        InterpolateCase{"a%0b", {"x"}, "a%0b", warning("Numeric index missing", "a%0b")},
        InterpolateCase{"%x", {"x"}, "%x", warning("Numeric index missing", "%x")},
        InterpolateCase{"% ", {}, "% ", warning("Numeric index missing", "% ")},
        InterpolateCase{"[app] got %3", {"one"}, "[app] got %3", warning("Too few values", "[app] got %3")},
        InterpolateCase{"%2 %q", {"one"}, "%2 %q",
                        warning("Too few values", "%2 %q") + warning("Numeric index missing", "%2 %q")}));

TEST(Escape, DoublesEveryPercentSignAndInterpolatesBackToItself) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"plain", "plain"}, {"%", "%%"}, {"%1 at 50%", "%%1 at 50%%"}, {"%%", "%%%%"}};
    for (const auto &[text, escaped] : cases) {
        EXPECT_EQ(escape(text), escaped) << text;
        ::testing::internal::CaptureStderr();
        // The unused value "arg" produces no warning, so extra values are accepted silently.
        EXPECT_EQ(interpolate(escape(text), {"arg"}), text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text;
    }
}

}  // namespace
