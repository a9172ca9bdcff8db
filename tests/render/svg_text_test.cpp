/*
 * Tests the SVG text writer against exact expected strings: whole documents from toText, single
 * elements through writeElement, numbers through numberText and text through escapeText. Each case
 * fixes byte-for-byte output, so a change in attribute order, spacing or number format fails here,
 * and whole documents are also checked for well-formedness with xmllint through wellFormedSvg.
 */
#include "render/SvgText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/Failure.h"
#include "tests/render/svg_check.h"

using namespace render::Svg;
using rendertest::wellFormedSvg;

namespace {

// Everything toText writes before the svg element's width attribute; the exact-text tests put it
// in front of their expected output.
const std::string header =
    "<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><svg version=\"1.1\" "
    "xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";

// Writes one element alone, without the document header, and returns its text.
std::string elementText(const Element &e) {
    foundation::StringBuilder b;
    writeElement(b, e);
    return b.text();
}

}  // namespace

TEST(SvgText, EmptyDocumentIsExact) {
    const std::string text = toText({{}, {400, 300}});
    EXPECT_EQ(text, header + "width=\"400\" height=\"300\"></svg>");
    // 37 is the length of the XML declaration and 98 that of the DOCTYPE, so the svg element
    // follows them with nothing between.
    EXPECT_EQ(text.find("<svg"), 37u + 98u);
    EXPECT_TRUE(wellFormedSvg(text));
    // Sizes use the same number text as numberText, 1e7 giving "1e+07".
    EXPECT_EQ(toText({{}, {400.5, 1e7}}), header + "width=\"400.5\" height=\"1e+07\"></svg>");
}

// The expected texts keep at most six significant digits, as 33.3333 and 1.23457e+06 show, drop
// trailing zeros, write 1e-9 and negative zero as 0, and spell out infinities and NaN.
TEST(SvgText, NumberText) {
    struct Case {
        double x;
        const char *text;
    } cases[] = {
        {3.0, "3"},           {2.9999999999, "3"}, {1e6, "1000000"},  {2.5, "2.5"},          {0.1, "0.1"},
        {33.333333333, "33.3333"}, {1234567.0, "1.23457e+06"}, {999999.5, "1e+06"}, {1e-9, "0"}, {-0.0, "0"},
        {-7.0, "-7"},         {INFINITY, "inf"},   {-INFINITY, "-inf"}, {std::nan(""), "nan"},
    };
    for (const Case &c : cases) EXPECT_EQ(numberText(c.x), c.text) << c.x;
}

// Attributes follow the geometry ones in the order given, duplicates included; text content is
// escaped except for the quote character, and an empty transform still writes its attribute.
TEST(SvgText, ShapesAndAttributes) {
    struct Case {
        Element element;
        const char *text;
    } cases[] = {
        {{{fillBlack(), strokeNone()}, Rect{{1, 2}, {3, 4}}},
         "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"black\" stroke=\"none\"/>"},
        {{{}, Circle{{5, 6}, 1.5}}, "<circle cx=\"5\" cy=\"6\" r=\"1.5\"/>"},
        {{{}, Text{{0, 0}, "a<b & c \"q\"\n"}}, "<text x=\"0\" y=\"0\">a&lt;b &amp; c \"q\"&#10;</text>"},
        {{{Transform{{Translate{10, 20}, flipY()}}}, Group{}}, "<g transform=\"translate(10,20) scale(1,-1)\"></g>"},
        {emptyGroup(), "<g></g>"},
        {{{Transform{}}, Group{{emptyGroup()}}}, "<g transform=\"\"><g></g></g>"},
        {{{}, Path{{moveTo({0, 0}), hLineTo(5)}}}, "<path d=\"M0,0 H5\"/>"},
        {{{}, Path{}}, "<path d=\"\"/>"},
        {{{}, Path{{lineBy({{1, 2}, {3.5, -4}}), lineTo({}), vLineBy(-0.0), close()}}},
         "<path d=\"l1,2 3.5,-4 L v0 Z\"/>"},
        {{{}, Path{{moveTo({0, 0}), lineTo({{10, 0}, {10, 5}}), close()}}}, "<path d=\"M0,0 L10,0 10,5 Z\"/>"},
        {{{FontFamily{{"sans-serif"}}, FontFamily{{"A", "B"}}, FontSize{11}, StrokeWidth{0.4},
           StrokeLinejoinBevel{}},
          Group{}},
         "<g font-family=\"sans-serif\" font-family=\"A, B\" font-size=\"11\" stroke-width=\"0.4\" "
         "stroke-linejoin=\"bevel\"></g>"},
        {{{strokeGrey(0.3), strokeGrey(0.5), strokeGrey(0.8), fillWhite(), strokeGrey(0.0)}, Group{}},
         "<g stroke=\"rgb(76,76,76)\" stroke=\"rgb(128,128,128)\" stroke=\"rgb(204,204,204)\" "
         "fill=\"rgb(255,255,255)\" stroke=\"rgb(0,0,0)\"></g>"},
    };
    for (const Case &c : cases) EXPECT_EQ(elementText(c.element), c.text);
}

// A NaN colour component fails as a domain failure and a huge one as an overflow, instead of being
// written out.
TEST(SvgText, ColourComponentOutsideTheIntegersFails) {
    EXPECT_THROW(toText({{{{Fill{Rgb{std::nan(""), 0, 0}}}, Group{}}}, {1, 1}}), foundation::DomainFailure);
    EXPECT_THROW(toText({{{{Fill{Rgb{1e300, 0, 0}}}, Group{}}}, {1, 1}}), foundation::OverflowFailure);
}

// Control bytes, a lone high byte and the three-byte sequence each become one U+FFFD, while tab
// and carriage return are kept.
TEST(SvgText, OutsideTextBecomesWellFormed) {
    EXPECT_EQ(escapeText(std::string("\x01", 1) + "\xFF" + "\xEF\xBF\xBE"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(escapeText("tab\there\r"), "tab\there\r");
    // Well-formed multi-byte characters pass; a truncated or overlong one, a
    // surrogate and U+FFFF are replaced.
    EXPECT_EQ(escapeText("\xC2\xB7 \xE2\x88\x92 \xF0\x9F\x8E\xB5"), "\xC2\xB7 \xE2\x88\x92 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(escapeText("\xE2\x88"), "\uFFFD");
    // Each byte of this two-byte sequence is replaced on its own, giving two replacement
    // characters.
    EXPECT_EQ(escapeText("\xC0\xAF"), "\uFFFD\uFFFD");
    EXPECT_EQ(escapeText("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(escapeText("\xEF\xBF\xBFx"), "\uFFFDx");
    // Every byte value from 0 to 255 followed by a replaced sequence, so the writer must turn any
    // input into text xmllint accepts.
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string doc = toText({{{{}, Text{{1, 2}, all + "\xEF\xBF\xBE"}}}, {10, 10}});
    EXPECT_TRUE(wellFormedSvg(doc));
}

// 5000 points make a document over 32768 bytes, and the expected tail checks that the last point,
// 4999 and 2499.5, is written whole.
TEST(SvgText, BigDocumentGrowsItsBuffer) {
    std::vector<Point> points;
    for (int i = 0; i < 5000; ++i) points.push_back({double(i), 0.5 * i});
    const std::string text = toText({{{{strokeBlack()}, Path{{moveTo({0, 0}), lineTo(points)}}}}, {800, 500}});
    EXPECT_GT(text.size(), 4096u * 8);
    EXPECT_NE(text.find(" 4999,2499.5\" stroke=\"black\"/></svg>"), std::string::npos);
    EXPECT_TRUE(wellFormedSvg(text));
}
