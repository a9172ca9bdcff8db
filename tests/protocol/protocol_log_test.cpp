// The log lines of field lookups, request decoding and the queue filter.
// Each case runs in a child process, so that LOGLEVEL and LOGCATS are read
// afresh; the child's standard error is matched against the lines expected.
#include <gtest/gtest.h>

#include <cstdlib>

#include "protocol/QueueFilter.h"
#include "protocol/Request.h"

using namespace protocol;

namespace {

// Puts a backslash before each regex metacharacter so log text with brackets, braces and
// parentheses matches literally; "[1,2]" becomes "\[1,2\]".
std::string escapeRegex(const std::string &s) {
    std::string r;
    for (char c : s) {
        if (std::string_view(".[]()*+?^$|\\{}").find(c) != std::string_view::npos) r += '\\';
        r += c;
    }
    return r;
}

// A regular expression for exactly these log lines ("LEVEL: message"), each
// after its time field, and nothing else.
std::string exactLines(const std::vector<std::string> &lines) {
    std::string r = "^";
    // Each line gets a time pattern of digits, a dot and six digits; ^ and $ anchor the whole of
    // standard error, so an extra or missing line fails the match.
    for (const auto &l : lines) r += "[0-9]+\\.[0-9]{6}: " + escapeRegex(l) + "\n";
    return r + "$";
}

// A null argument removes the variable rather than setting it to an empty string.
void setLogEnv(const char *level, const char *cats) {
    if (level)
        ::setenv("LOGLEVEL", level, 1);
    else
        ::unsetenv("LOGLEVEL");
    if (cats)
        ::setenv("LOGCATS", cats, 1);
    else
        ::unsetenv("LOGCATS");
}

RequestConversion convertLine(const std::string &line) {
    // Callers must pass a line that parses, since the parse result's value is taken unchecked.
    return requestFromJson(IndexedJson::fromJson(Json::parse(line).value()));
}

// Runs the statement in a child with the log environment set and expects its
// standard error to hold exactly the lines.
#define EXPECT_LOG_LINES(level, cats, statement, lines)       \
    EXPECT_EXIT(                                              \
        {                                                     \
            setLogEnv(level, cats);                           \
            statement;                                        \
            std::exit(0);                                     \
        },                                                    \
        ::testing::ExitedWithCode(0), exactLines(lines))

class ProtocolLog : public testing::Test {
protected:
    // The threadsafe style makes gtest re-run the test binary for each EXPECT_EXIT child instead
    // of only forking.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProtocolLog, LookupInANonObjectWarnsWithoutCategory) {
    // The JsonObjectFields warning carries no [app] tag and still appears at warn level with
    // LOGCATS empty.
    EXPECT_LOG_LINES("warn", "", JsonObjectFields::lookup("body", IndexedJson::fromJson(Json::parse("[1,2]").value())),
                     (std::vector<std::string>{"WARNING: JsonObjectFields: object expected when looking up field body in [1,2]"}));
    // The body is printed in its sorted keyed form: [{"b":1,"a":2}] appears as [{"a":2,"b":1}].
    EXPECT_LOG_LINES("warn", nullptr,
                     JsonObjectFields::lookupTyped({JsonFieldSpec::number("w")},
                                                   IndexedJson::fromJson(Json::parse(R"([{"b":1,"a":2}])").value())),
                     (std::vector<std::string>{R"(WARNING: JsonObjectFields: object expected in [{"a":2,"b":1}])"}));
    // At error level the warning is filtered out, so standard error must be empty.
    EXPECT_LOG_LINES("error", nullptr,
                     JsonObjectFields::lookup("body", IndexedJson::fromJson(Json::parse("[1,2]").value())),
                     std::vector<std::string>{});
}

TEST_F(ProtocolLog, FailedConversionIsLoggedWithTheSortedBody) {
    // With neither variable set, the [app] warning appears, showing the body alone with its
    // members sorted.
    EXPECT_LOG_LINES(nullptr, nullptr,
                     convertLine(R"({"request-id":4,"body":{"request-type":"load-files","filenames":"a"}})"),
                     (std::vector<std::string>{
                         R"(WARNING: [app] Request: Failed to convert JSON: array expected for "filenames" in: {"filenames":"a","request-type":"load-files"})"}));
    // envelope failures show the whole line
    EXPECT_LOG_LINES(nullptr, nullptr, convertLine(R"({"request-id":"4","body":{}})"),
                     (std::vector<std::string>{
                         R"(WARNING: [app] Request: Failed to convert JSON: number expected for "request-id" in: {"body":{},"request-id":"4"})"}));
    // a line that is not an object fails as of the wrong type, before any
    // field is looked up in it
    EXPECT_LOG_LINES(nullptr, nullptr, convertLine("[1]"),
                     (std::vector<std::string>{
                         R"(WARNING: [app] Request: Failed to convert JSON: request line is of the wrong type: object expected in: [1])"}));
    // With app excluded through LOGCATS, the same failure writes nothing.
    EXPECT_LOG_LINES(nullptr, "-app,rrloop", convertLine(R"({"request-id":"4","body":{}})"), std::vector<std::string>{});
}

TEST_F(ProtocolLog, SurplusFieldsAreReportedAtInfoOnly) {
    const std::string line =
        R"({"request-id":1,"body":{"request-type":"load-files","filenames":[],"zz":0,"files":1}})";
    // Surplus names are listed sorted, [files, zz], at info level with no [app] tag; at warn the
    // line is filtered out.
    EXPECT_LOG_LINES("info", "", convertLine(line),
                     (std::vector<std::string>{
                         R"(INFO: Request: Surplus fields [files, zz] found in: {"filenames":[],"files":1,"request-type":"load-files","zz":0})"}));
    EXPECT_LOG_LINES("warn", nullptr, convertLine(line), std::vector<std::string>{});
    // set-visual-mode has no surplus check
    EXPECT_LOG_LINES("info", nullptr,
                     convertLine(R"({"request-id":1,"body":{"request-type":"set-visual-mode","mode":"waveform","x":1}})"),
                     std::vector<std::string>{});
    // new-session does check for surplus fields, unlike set-visual-mode.
    EXPECT_LOG_LINES("info", nullptr, convertLine(R"({"request-id":1,"body":{"request-type":"new-session","x":1}})"),
                     (std::vector<std::string>{
                         R"(INFO: Request: Surplus fields [x] found in: {"request-type":"new-session","x":1})"}));
}

// Pairs each id with its request to make the filter's input batch.
std::vector<ConvertedRequest> batch(const std::vector<std::pair<int64_t, Request>> &rs) {
    std::vector<ConvertedRequest> v;
    for (const auto &[id, r] : rs) v.push_back({id, r});
    return v;
}

// Prefix shared by every queueFilter line.
std::string app(const std::string &m) { return "INFO: [app] queueFilter: " + m; }

TEST_F(ProtocolLog, QueueFilterSingleRequest) {
    // One request gives three summary lines: totals with admitted and pruned ids, then two lines
    // of per-kind counts.
    EXPECT_LOG_LINES("info", nullptr, queueFilter(batch({{7, request::SetScene{}}})),
                     (std::vector<std::string>{
                         app("reviewed 1 requests, admitted 1 with ids [7], pruned 0 with ids []"),
                         app("accepted 0 session requests, 0 set-visual-mode, 1 set-scene, 0 set-positions, 0 "
                             "set-overlay-level"),
                         app("accepted 0 load-files, 0 reposition, 0 play, 0 tracked-location, 0 other")}));
    // "*,-app" enables every category except app, which silences the filter.
    EXPECT_LOG_LINES("info", "*,-app", queueFilter(batch({{7, request::SetScene{}}})), std::vector<std::string>{});
}

TEST_F(ProtocolLog, QueueFilterRulesAndCoalescing) {
    // The play-reposition at id 2 drops the earlier play-continue at id 1, leaving ids 2 and 3;
    // SetReferenceTuningFrequency is counted as other.
    EXPECT_LOG_LINES(
        "info", nullptr,
        queueFilter(batch({{1, request::PlayContinue{}}, {2, request::PlayReposition{}},
                           {3, request::SetReferenceTuningFrequency{}}})),
        (std::vector<std::string>{
            app("have a play-reposition at id 2, seeking to drop any play-continue requests preceding this"),
            app("dropping one with id 1"), app("found 1 requests getting no special attention"),
            app("reviewed 3 requests, admitted 2 with ids [2, 3], pruned 1 with ids [1]"),
            app("accepted 0 session requests, 0 set-visual-mode, 0 set-scene, 0 set-positions, 0 set-overlay-level"),
            app("accepted 0 load-files, 1 reposition, 0 play, 0 tracked-location, 1 other")}));
    // The session change carries id 0 and drops nothing here, so only coalescing prunes: set-scene
    // ids 1 and 2 and set-overlay-level ids 4 and 5 go, leaving 0, 3, 6 and 7. At debug level
    // these lines still match exactly, so no further lines are written for this batch.
    EXPECT_LOG_LINES(
        "debug", nullptr,
        queueFilter(batch({{1, request::SetScene{}}, {2, request::SetScene{}}, {3, request::SetScene{}},
                           {4, request::SetOverlayLevel{}}, {5, request::SetOverlayLevel{}},
                           {6, request::SetOverlayLevel{}}, {7, request::PlayContinue{}}, {0, request::NewSession{}}})),
        (std::vector<std::string>{
            app("have a session change at id 0, seeking to drop all other requests preceding this"),
            app("have 1 remaining play requests"),
            app("found 3 set-scene requests, retaining only the most recent with id 3"),
            app("found 3 set-overlay-level requests, retaining only the most recent with id 6"),
            app("reviewed 8 requests, admitted 4 with ids [0, 3, 6, 7], pruned 4 with ids [2, 1, 5, 4]"),
            app("accepted 1 session requests, 0 set-visual-mode, 1 set-scene, 0 set-positions, 1 set-overlay-level"),
            app("accepted 0 load-files, 0 reposition, 1 play, 0 tracked-location, 0 other")}));
}

}  // namespace
