/*
 * Checks IndexedJson, the keyed form built from a parsed Json value, and the JsonObjectFields
 * lookups over it. Its text sorts object members by byte value at every depth and keeps only the
 * first of repeated names, and textOf must give the same text straight from the Json value. lookup
 * returns a member pointer or nullptr, while lookupTyped checks a list of named, typed fields at
 * once and reports which are missing.
 */
#include <gtest/gtest.h>

#include "protocol/IndexedJson.h"

using protocol::IndexedJson;
using protocol::Json;
using protocol::JsonFieldSpec;
namespace JsonObjectFields = protocol::JsonObjectFields;

namespace {

// Parses a line and builds its keyed form; a parse failure is reported with the line and the
// parser's message.
IndexedJson indexed(const std::string &line) {
    auto r = Json::parse(line);
    EXPECT_TRUE(r.ok()) << line << ": " << r.error();
    return IndexedJson::fromJson(r.value());
}

TEST(IndexedJson, RoundTripSortsMembersByBytesAndKeepsFirstOfRepeatedNames) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1,"a":2})", R"({"a":1})"},
        {R"([{"b":1,"a":2}])", R"([{"a":2,"b":1}])"},
        {R"({"ab":1,"a":2,"Z":3})", R"({"Z":3,"a":2,"ab":1})"},
        // a byte of 0x80 or above sorts after every ASCII byte
        {"{\"\xC3\xA9\":1,\"z\":2,\"~\":3}", "{\"z\":2,\"~\":3,\"\xC3\xA9\":1}"},
        {R"({"x":{"b":[3,{"d":1,"c":2}],"a":null},"a":{"a":1,"a":{"q":1}}})",
         R"({"a":{"a":1},"x":{"a":null,"b":[3,{"c":2,"d":1}]}})"},
        {R"([true,"s",-1.5,[]])", R"([true,"s",-1.5,[]])"},
    };
    for (const auto &[in, out] : cases) {
        EXPECT_EQ(indexed(in).text(), out) << in;
        // Written straight from the parsed value, without the keyed form.
        EXPECT_EQ(IndexedJson::textOf(Json::parse(in).value()), out) << in;
    }
}

TEST(JsonObjectFields, LookupFindsPresentMembersIncludingNull) {
    IndexedJson v = indexed(R"({"x":null,"a":1,"a":2})");
    const IndexedJson *x = JsonObjectFields::lookup("x", v);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type(), Json::Type::Null);
    const IndexedJson *a = JsonObjectFields::lookup("a", v);
    ASSERT_NE(a, nullptr);
    // Of the two "a" members, the first, 1, is the one found.
    EXPECT_EQ(a->asNumber(), 1.0);
    EXPECT_EQ(JsonObjectFields::lookup("b", v), nullptr);
    EXPECT_EQ(JsonObjectFields::lookup("a", indexed("{}")), nullptr);
    // A lookup in an array yields nullptr; the log file checks the warning it writes.
    EXPECT_EQ(JsonObjectFields::lookup("body", indexed("[1,2]")), nullptr);
}

TEST(JsonObjectFields, LookupTyped) {
    const std::vector<JsonFieldSpec> size = {JsonFieldSpec::number("width"), JsonFieldSpec::number("height")};

    IndexedJson body = indexed(R"({"height":480,"width":640})");
    auto found = JsonObjectFields::lookupTyped(size, body);
    ASSERT_TRUE(found.found);
    ASSERT_EQ(found.values.size(), 2u);
    // Values come back in the order of the spec list, not of the body: width 640 first although
    // height is written first.
    EXPECT_EQ(found.values[0]->asNumber(), 640.0);
    EXPECT_EQ(found.values[1]->asNumber(), 480.0);

    auto wrong = JsonObjectFields::lookupTyped(size, indexed(R"({"width":"640","height":480})"));
    EXPECT_FALSE(wrong.found);
    // A string "640" where a number is required counts as missing, and any missing field leaves
    // values empty.
    EXPECT_EQ(wrong.missing, std::vector<std::string>{"width"});
    EXPECT_TRUE(wrong.values.empty());

    auto both = JsonObjectFields::lookupTyped(size, indexed(R"({"height":null})"));
    // Every failing field is listed, in spec order: width is absent and height is null.
    EXPECT_EQ(both.missing, (std::vector<std::string>{"width", "height"}));

    auto nullIsMissing = JsonObjectFields::lookupTyped({JsonFieldSpec::string("x")}, indexed(R"({"x":null})"));
    EXPECT_FALSE(nullIsMissing.found);
    EXPECT_EQ(nullIsMissing.missing, std::vector<std::string>{"x"});

    // For a body that is not an object nothing is listed as missing; found being false is the only
    // signal.
    for (const char *notObject : {R"("s")", "1", "[1]", "true", "null"}) {
        auto r = JsonObjectFields::lookupTyped(size, indexed(notObject));
        EXPECT_FALSE(r.found) << notObject;
        EXPECT_TRUE(r.missing.empty()) << notObject;
    }
}

}  // namespace
