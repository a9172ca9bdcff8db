/*
 * Checks TextForm's helpers that shape values as text: bracketed and line lists, optional and
 * boolean values, frequencies, sizes, signed times and durations, parameter lists, CSV file names
 * and rows, and numbered file names. The file tests write into a TempDir that is removed when the
 * test ends.
 */
#include "foundation/TextForm.h"

#include "foundation/Failure.h"
#include "foundation/Format.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace foundation;
using foundation_test::TempDir;

namespace {

RealTime secondsTime(double s) { return RealTime::fromSeconds(s); }

TEST(TextFormLists, BracketedBlockAndLineLists) {
    struct Case {
        std::vector<std::string> items;
        const char *list, *block, *lines;
    };
    // list joins the items with ", " inside brackets. block puts each item on its own line after
    // one space, with a comma after all but the last, so an empty list still has one blank
    // indented line. lines joins with newlines and adds none at the end. Empty items are kept in
    // all three.
    const Case cases[] = {
        {{}, "[]", "[\n \n]", ""},
        {{"a"}, "[a]", "[\n a\n]", "a"},
        {{"a", "b"}, "[a, b]", "[\n a,\n b\n]", "a\nb"},
        {{"", "x", ""}, "[, x, ]", "[\n ,\n x,\n \n]", "\nx\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TextForm::list(c.items), c.list);
        EXPECT_EQ(TextForm::block(c.items), c.block);
        EXPECT_EQ(TextForm::lines(c.items), c.lines);
    }
    EXPECT_EQ(TextForm::intList({}), "[]");
    EXPECT_EQ(TextForm::intList({3, -1, INT64_MIN}), "[3, -1, -9223372036854775808]");
}

TEST(TextFormValues, SmallShapes) {
    // nullopt gives *none*, but an empty string stays empty.
    EXPECT_EQ(TextForm::orNone(std::nullopt), "*none*");
    EXPECT_EQ(TextForm::orNone(std::string("Artist")), "Artist");
    EXPECT_EQ(TextForm::orNone(std::string()), "");
    EXPECT_EQ(TextForm::boolean(true), "true");
    EXPECT_EQ(TextForm::boolean(false), "false");
    EXPECT_EQ(TextForm::hz(44100.0), "44100 Hz");
    // The default form keeps six significant digits here: 440.123456 becomes 440.123, while
    // Format::realText keeps them all.
    EXPECT_EQ(TextForm::hz(440.123456), "440.123 Hz");
    EXPECT_EQ(TextForm::hz(440.123456, Format::realText), "440.123456 Hz");
    EXPECT_EQ(TextForm::size(800, 600), "800x600");
    EXPECT_EQ(TextForm::size(-1, 0), "-1x0");
    EXPECT_EQ(TextForm::entry("0.5", "[1, 2]"), "0.5: [1, 2]");
    EXPECT_EQ(TextForm::entry("%1", "%2"), "%1: %2");  // arguments are not rescanned
}

TEST(TextFormTimes, SignedSecondsAndDurations) {
    EXPECT_EQ(TextForm::seconds(secondsTime(-1.0)), "-" + Format::real(1.0));
    EXPECT_EQ(TextForm::seconds(secondsTime(0.25)), "0.25");
    EXPECT_EQ(TextForm::seconds(RealTime()), "0");
    EXPECT_EQ(TextForm::seconds(RealTime::fromTicks(-1)), "-5.66893e-10");
    EXPECT_EQ(TextForm::seconds(RealTime::fromTicks(RealTime::minTicks)), "-5.22867e+09");
    EXPECT_EQ(TextForm::duration(secondsTime(2.0), false), "2");
    EXPECT_EQ(TextForm::duration(secondsTime(2.0), true), Format::real(2.0) + "?");
    EXPECT_EQ(TextForm::duration(secondsTime(-0.5), true), "-0.5?");
    EXPECT_EQ(TextForm::duration(std::nullopt, true), "??");
    EXPECT_EQ(TextForm::duration(std::nullopt, false), "??");
    EXPECT_EQ(TextForm::seconds(secondsTime(1.0 / 3.0), Format::realText), "0.333333333333");
}

TEST(TextFormParameters, ListsEnclosedAndScaled) {
    const std::string params = TextForm::parameters({{"alpha", 2.5}, {"width", 1024.0}});
    EXPECT_EQ(params, "alpha = 2.5, width = 1024");
    EXPECT_EQ(TextForm::parameters({}), "");
    // enclosed adds only the closing parenthesis; the opening one is part of its first argument.
    EXPECT_EQ(TextForm::enclosed("Gaussian (", params), "Gaussian (alpha = 2.5, width = 1024)");
    EXPECT_EQ(TextForm::scaled("Hann", 0.5), "Hann [scaled by factor 0.5]");
    EXPECT_EQ(TextForm::scaled("Hann", 1.0 / 3.0, Format::realText), "Hann [scaled by factor 0.333333333333]");
}

TEST(TextFormCsv, NamesAndRows) {
    EXPECT_EQ(TextForm::csvFileName(std::nullopt, 3), "features-3.csv");
    EXPECT_EQ(TextForm::csvFileName(std::string("/tmp/x"), 12), "/tmp/x/features-12.csv");
    const RealTime t = secondsTime(1.5);
    EXPECT_EQ(TextForm::csvRow(t, {0.5, 2.0}), "1.5,0.5,2\n");
    // Each row is the time followed by the values, comma-separated and ending in a newline. With
    // no values a comma still follows the time, and NaN is written as nan.
    EXPECT_EQ(TextForm::csvRow(t, {}), "1.5,\n");
    EXPECT_EQ(TextForm::csvRow(secondsTime(-1.0), {1e-7, std::nan(""), -3.0}), "-1,1e-07,nan,-3\n");
}

TEST(TextFormCsv, WritesOneRowPerColumnAtTheColumnRate) {
    TempDir dir;
    const std::string path = TextForm::csvFileName(dir.path().string(), 7);
    // The old, longer content must be fully gone afterwards, so writeCsv truncates the file.
    std::ofstream(path) << "previous content, much longer than what replaces it\n";
    TextForm::writeCsv(dir.path().string(), 7, 100.0, {{1.0, 2.0}, {}, {0.125}});
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    // At a rate of 100, row i is at i / 100 seconds: 0, 0.01, 0.02.
    EXPECT_EQ(s.str(), "0,1,2\n0.01,\n0.02,0.125\n");
}

TEST(TextFormCsv, UnopenableFileIsASystemFailure) {
    TempDir dir;
    // The folder does not exist, so the file cannot be opened.
    EXPECT_THROW(TextForm::writeCsv(dir.path().string() + "/missing", 1, 100.0, {{1.0}}), SysErr);
}

TEST(TextFormNumberedName, UsesAndAdvancesTheCounter) {
    int64_t counter = 41;
    // The counter goes into the name before the extension and is advanced after the name is made.
    // At INT64_MAX the call throws OverflowFailure and the counter keeps its value.
    EXPECT_EQ(TextForm::numberedName("/tmp", "cache", "42", "part", counter, std::string("wav")),
              "/tmp/cache-42-part41.wav");
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(TextForm::numberedName("/tmp", "a", "b", "c", counter), "/tmp/a-b-c42");
    EXPECT_EQ(counter, 43);
    counter = INT64_MAX;
    EXPECT_THROW(TextForm::numberedName("/tmp", "a", "b", "c", counter), OverflowFailure);
    EXPECT_EQ(counter, INT64_MAX);
}

}  // namespace
