/*
 * Checks Json::parse and Json::serialise. parse returns a result holding either a value or an
 * error string, and the parameterised suites pin each error message exactly, grouped as tokeniser,
 * string, grammar and number errors. Further cases trace numbers and string escapes into values,
 * member order with repeated names, the nesting limit of 512, serialise's formatting of numbers
 * and strings, and that parsed lines print back unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "protocol/Json.h"

using protocol::Json;
using protocol::JsonMember;

namespace {

struct ErrorCase {
    std::string line;
    std::string message;
};

std::ostream &operator<<(std::ostream &os, const ErrorCase &c) {
    // gtest prints each parameter through this; lines over 40 characters, such as the runs of
    // thousands of brackets, are cut to 40 plus "...".
    return os << (c.line.size() > 40 ? c.line.substr(0, 40) + "..." : c.line);
}

class JsonParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(JsonParseError, GivesExactMessage) {
    auto r = Json::parse(GetParam().line);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Tokeniser, JsonParseError,
    testing::Values(
        ErrorCase{"x", "Unexpected token at character position 1"},
        ErrorCase{"[1,x]", "Unexpected token at character position 4"},
        ErrorCase{"tru", "Unexpected token at character position 1"},
        ErrorCase{"[True]", "Unexpected token at character position 2"},
        ErrorCase{"truex", "Unexpected token at character position 5"},
        ErrorCase{"[1,\f2]", "Unexpected token at character position 4"},
        // the tokeniser runs over the whole line first, so its error wins
        ErrorCase{"]x", "Unexpected token at character position 2"},
        ErrorCase{"{\"request-id\":1} x", "Unexpected token at character position 18"},
        ErrorCase{std::string(600, '[') + "x", "Unexpected token at character position 601"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonParseError,
    testing::Values(
        ErrorCase{R"(["\q"])", R"(Invalid escape \q at character position 3)"},
        ErrorCase{"\"abc", "End of input during string at character position 4"},
        ErrorCase{"[\"ab\\", "End of input during escape sequence at character position 5"},
        ErrorCase{"[\"a\tb\"]", "Invalid unescaped control character at character position 3"},
        // "\u12" with the quote among the four bytes after u is a bad BMP escape,
        // with fewer than four bytes after u it is an unknown escape
        ErrorCase{R"("\u12")", R"(Invalid escape \u at character position 2)"},
        ErrorCase{R"(["\u12"])", "Invalid Unicode BMP escape sequence at character position 2"},
        ErrorCase{"[\"\\\x01\"]", "Invalid escape \\\\^A at character position 3"},
        ErrorCase{"[\"\\\x1b\"]", "Invalid escape \\\\^[ at character position 3"},
        ErrorCase{"[\"\\\x0b\"]", "Invalid escape \\\\v at character position 3"},
        ErrorCase{"[\"\\\x7f\"]", "Invalid escape \\\\127 at character position 3"},
        ErrorCase{"[\"\\\xff\"]", "Invalid escape \\\\255 at character position 3"}));

INSTANTIATE_TEST_SUITE_P(
    Grammar, JsonParseError,
    testing::Values(
        ErrorCase{"", "Value expected"},
        ErrorCase{" \t\r\n", "Value expected"},
        ErrorCase{"[1,]", "Unexpected token ] before end of input"},
        ErrorCase{"[:]", "Unexpected token : before ]"},
        ErrorCase{"]", "Unexpected token ] before end of input"},
        ErrorCase{"[,\"s\"]", "Unexpected token , before s"},
        ErrorCase{"[1,2", "Expected , or ] after array element"},
        ErrorCase{"[1 2]", "Expected , or ] after array element"},
        ErrorCase{"[1,", "End of input during array"},
        ErrorCase{"[", "End of input during array"},
        ErrorCase{"{", "End of input during object"},
        ErrorCase{"{\"a\":", "Value expected"},
        ErrorCase{"{\"a\":1,", "End of input during object"},
        ErrorCase{"{\"a\":1 \"b\"}", "Expected , or } after object element"},
        ErrorCase{"{\"a\":1", "Expected , or } after object element"},
        ErrorCase{"{1:2}", "Object key/value pair expected around \"1\""},
        ErrorCase{"{\"a\" 1}", "Object key/value pair expected around \"a\""},
        ErrorCase{"{\"a\"", "Object key/value pair expected around \"a\""},
        ErrorCase{"{\"a\":1,}", "Object key/value pair expected around \"}\""},
        ErrorCase{"1 2", "Extra data after input"},
        ErrorCase{"{} {}", "Extra data after input"},
        ErrorCase{std::string(4000, '['), "Nesting too deep at character position 513"},
        ErrorCase{"{\"a\":" + std::string(600, '['), "Nesting too deep at character position 517"}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonParseError,
    testing::Values(ErrorCase{"+1", "Invalid number \"+1\""}, ErrorCase{"01", "Invalid number \"01\""},
                    ErrorCase{"1.e5", "Invalid number \"1.e5\""}, ErrorCase{".5", "Invalid number \".5\""},
                    ErrorCase{"1E", "Invalid number \"1e\""}, ErrorCase{"-", "Invalid number \"-\""},
                    ErrorCase{"1-2", "Invalid number \"1-2\""}, ErrorCase{"[1e+]", "Invalid number \"1e+\""}));

double parseNumber(const std::string &line) {
    auto r = Json::parse(line);
    EXPECT_TRUE(r.ok()) << line << ": " << r.error();
    // NaN on failure makes every equality check below fail as well.
    return r.ok() ? r.value().asNumber() : std::nan("");
}

TEST(JsonParse, Numbers) {
    EXPECT_EQ(parseNumber("1E3"), 1000.0);
    EXPECT_EQ(parseNumber("-12.5e-1"), -1.25);
    EXPECT_EQ(parseNumber("0.1"), 0.1);
    // Overflow gives an infinity rather than an error, and underflow of -1e-400 gives a negative
    // zero.
    EXPECT_EQ(parseNumber("1e400"), INFINITY);
    EXPECT_EQ(parseNumber("-1e400"), -INFINITY);
    double tiny = parseNumber("-1e-400");
    EXPECT_EQ(tiny, 0.0);
    EXPECT_TRUE(std::signbit(tiny));
    double z = parseNumber("-0");
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    // The smallest subnormal double parses exactly.
    EXPECT_EQ(parseNumber("4.9406564584124654e-324"), 4.9406564584124654e-324);
    // 1734000000123 is below 2^53, so it is held exactly as a double.
    EXPECT_EQ(parseNumber("1734000000123"), 1734000000123.0);
}

TEST(JsonParse, StringsBecomeBytes) {
    struct Case {
        std::string line;
        std::string bytes;
    } cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u0041\u07FF")", "A\xDF\xBF"},
        {R"("\ud83d\ude00")", "\xED\xA0\xBD\xED\xB8\x80"},  // surrogates are not combined
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"\"\xC3\xA9\x7F\"", "\xC3\xA9\x7F"},                // raw bytes pass through
        {R"("")", ""},
    };
    for (const auto &c : cases) {
        auto r = Json::parse(c.line);
        ASSERT_TRUE(r.ok()) << c.line << ": " << r.error();
        EXPECT_EQ(r.value().asString(), c.bytes) << c.line;
    }
}

TEST(JsonParse, StructureKeepsOrderAndRepeatedNames) {
    auto r = Json::parse(" {\"b\":[true,false,null],\"a\":1,\"a\":2}\n");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto &m = r.value().asObject();
    // Both "a" members are kept, in input order, unlike the keyed form, which keeps the first.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].name, "b");
    EXPECT_EQ(m[0].value, Json::array({Json::boolean(true), Json::boolean(false), Json::null()}));
    EXPECT_EQ(m[1], (JsonMember{"a", Json::number(1)}));
    EXPECT_EQ(m[2], (JsonMember{"a", Json::number(2)}));
}

TEST(JsonParse, NestingUpToTheLimitIsAccepted) {
    // 512 levels is the deepest accepted, one short of the 513 that fails in the Grammar cases.
    std::string line = std::string(512, '[') + std::string(512, ']');
    auto r = Json::parse(line);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().serialise(), line);
}

struct PrintCase {
    Json value;
    std::string text;
};

TEST(JsonSerialise, Texts) {
    const PrintCase cases[] = {
        {Json::object({{"b", Json::number(1.0)}, {"a", Json::array({Json::null(), Json::boolean(true)})}}),
         R"({"b":1,"a":[null,true]})"},
        {Json::array({}), "[]"},
        {Json::object({}), "{}"},
        {Json::number(0.5), "0.5"},
        {Json::number(-3.5), "-3.5"},
        {Json::number(-0.0), "0"},
        {Json::number(-250.0), "-250"},
        {Json::number(1500000.0), "1500000"},
        {Json::number(1734000000123.0), "1734000000123"},
        {Json::number(-9223372036854775808.0), "-9223372036854775808"},
        {Json::number(9223372036854775808.0), "9.22337203685e+18"},
        {Json::number(0.1 + 0.2), "0.3"},
        {Json::number(1.0 / 3.0), "0.333333333333"},
        {Json::number(INFINITY), "null"},
        {Json::number(-INFINITY), "null"},
        {Json::number(NAN), "null"},
        {Json::string("/\t\x1f"), "\"/\\t\\u001F\""},
        {Json::string("\x01\b\f\n\r\"\\"), R"("\u0001\b\f\n\r\"\\")"},
        {Json::string("\xC3\xA9\x7F"), "\"\xC3\xA9\x7F\""},
        {Json::string(""), "\"\""},
        {Json::object({{"a\"", Json::null()}}), R"({"a\"":null})"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.value.serialise(), c.text);
}

TEST(JsonSerialise, ParsedLinePrintsUnchanged) {
    for (const char *line : {R"({"b":1,"a":[null,true]})", R"([{"x":"\u0001\"","y":[[],{}]},-2,0.25])"}) {
        auto r = Json::parse(line);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().serialise(), line);
    }
}

// Containers of many sizes, nested, side by side and empty, each read in one
// piece: the values and their order come out as written.
TEST(JsonSerialise, ManyContainersOfManySizesPrintUnchanged) {
    std::string big = "[";
    // big is the numbers 0 to 4999 separated by commas, so the second line holds 15000 numbers
    // across three arrays.
    for (int i = 0; i < 5000; ++i) big += (i ? "," : "") + std::to_string(i);
    big += "]";
    for (const std::string &line :
         {std::string(R"([[1,2,3],{"a":[4,{}],"b":5},[],[[6]],{},"s"])"),
          R"({"x":)" + big + R"(,"y":[)" + big + "," + big + R"(],"z":[]})",
          std::string(R"([{"a":[1,[2,[3,[4]]]],"b":{"c":{"d":[5,6]}}},7])")}) {
        auto r = Json::parse(line);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().serialise(), line);
    }
}

// Brackets that do not match cost only the parser's own message.
TEST(JsonParse, MismatchedBracketsGiveTheParserError) {
    const ErrorCase cases[] = {
        {"[1}", "Expected , or ] after array element"},
        {"[[1,2},[3]]", "Expected , or ] after array element"},
        {"{\"a\":[1]]", "Expected , or } after object element"},
        {"[1] [2,3]", "Extra data after input"},
        {"[1,2 3]", "Expected , or ] after array element"},
    };
    for (const auto &c : cases) {
        auto r = Json::parse(c.line);
        ASSERT_FALSE(r.ok()) << c.line;
        EXPECT_EQ(r.error(), c.message) << c.line;
    }
}

TEST(JsonValue, WrongTypeAccessIsAnInternalError) {
    // Any std::exception is accepted as the thrown type.
    EXPECT_THROW(Json::number(1).asString(), std::exception);
    EXPECT_THROW(Json::null().asObject(), std::exception);
}

}  // namespace
