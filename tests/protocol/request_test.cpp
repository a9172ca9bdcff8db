/*
 * Tests requestFromJson on whole request lines: envelope failures that yield no id, failures
 * reported under the id, decoding of every request type, and the enumeration name tables. Each
 * line passes through Json::parse and IndexedJson::fromJson first, so only JSON that parses
 * reaches the converter. Results are read as a variant of EnvelopeFailure or ConvertedRequest.
 */
#include <gtest/gtest.h>

#include "protocol/Request.h"

using namespace protocol;
using foundation::RealTime;

namespace {

// The parse check uses EXPECT_TRUE because a fatal gtest assertion cannot be used in a function
// that returns a value.
RequestConversion convert(const std::string &line) {
    auto r = Json::parse(line);
    EXPECT_TRUE(r.ok()) << line << ": " << r.error();
    return requestFromJson(IndexedJson::fromJson(r.value()));
}

// The body of a request with id 1 as a whole line.
std::string withBody(const std::string &body) { return R"({"request-id":1,"body":)" + body + "}"; }

struct EnvelopeCase {
    std::string line;
    std::string text;
};

// The texts show the order of checks. The line must be an object, and "body" must be present
// before the id's type or range is looked at. So a string id or 1e400 without a body still reports
// the missing body. After that, "request-id" must be a number within int64 (2^63 is one too many).
TEST(RequestEnvelope, FailuresWithoutId) {
    const EnvelopeCase cases[] = {
        {R"({"body":{}})", "mandatory field \"request-id\" not found"},
        {R"([1,2])", "request line is of the wrong type: object expected"},
        {R"(7)", "request line is of the wrong type: object expected"},
        {R"("{\"request-id\":1}")", "request line is of the wrong type: object expected"},
        {R"(null)", "request line is of the wrong type: object expected"},
        {R"({"request-id":"7","body":{}})", "number expected for \"request-id\""},
        {R"({"request-id":"7"})", "mandatory field \"body\" not found"},
        {R"({"request-id":null})", "mandatory field \"body\" not found"},
        {R"({"request-id":7})", "mandatory field \"body\" not found"},
        {R"({"request-id":1e400,"body":{}})", "integer out of range for \"request-id\""},
        {R"({"request-id":-1e400,"body":{}})", "integer out of range for \"request-id\""},
        {R"({"request-id":9223372036854775808,"body":{}})", "integer out of range for \"request-id\""},
        {R"({"request-id":1e400})", "mandatory field \"body\" not found"},
    };
    for (const auto &c : cases) {
        auto r = convert(c.line);
        ASSERT_TRUE(std::holds_alternative<EnvelopeFailure>(r)) << c.line;
        EXPECT_EQ(std::get<EnvelopeFailure>(r).text, c.text) << c.line;
    }
}

struct IdCase {
    std::string id;
    int64_t expected;
};

// Ids are rounded to the nearest integer, ties to even: 7.5 gives 8, 6.5 and 2.5 go down, 3.5 goes
// up. Exponent forms are read, and INT64_MIN fits. 9223372036854774784, the largest double below
// 2^63, is accepted.
TEST(RequestEnvelope, IdsRoundToNearestEven) {
    const IdCase cases[] = {{"7.5", 8},           {"6.5", 6},
                            {"-0.4", 0},          {"2.5", 2},
                            {"3.5", 4},           {"1e3", 1000},
                            {"1734000000123", 1734000000123},
                            {"-9223372036854775808", INT64_MIN},
                            {"9223372036854774784", 9223372036854774784}};
    for (const auto &c : cases) {
        // A new-session body is used so that only the id handling can fail.
        auto r = convert(R"({"request-id":)" + c.id + R"(,"body":{"request-type":"new-session"}})");
        ASSERT_TRUE(std::holds_alternative<ConvertedRequest>(r)) << c.id;
        EXPECT_EQ(std::get<ConvertedRequest>(r).requestId, c.expected) << c.id;
    }
}

struct FailureCase {
    std::string body;
    std::string text;
};

std::ostream &operator<<(std::ostream &os, const FailureCase &c) { return os << c.body; }

class RequestFailureText : public testing::TestWithParam<FailureCase> {};

// Failures found once the envelope is read still give a ConvertedRequest, with id 1 from withBody
// and the text in failure() instead of a decoded request.
TEST_P(RequestFailureText, IsReportedUnderTheRequestId) {
    auto r = convert(withBody(GetParam().body));
    ASSERT_TRUE(std::holds_alternative<ConvertedRequest>(r));
    const auto &c = std::get<ConvertedRequest>(r);
    EXPECT_EQ(c.requestId, 1);
    ASSERT_TRUE(c.failed());
    EXPECT_EQ(*c.failure(), GetParam().text);
}

// Builds the message for fields checked as a group. Names are joined by ", " in the order the
// cases show. The list is empty when the value meant to hold them is not an object.
std::string mow(const std::string &names) { return "expected fields [" + names + "] are missing or wrongly-typed"; }

// The body must be an object; then "request-type" must be present, a string, and an exact,
// case-sensitive name.
INSTANTIATE_TEST_SUITE_P(
    Type, RequestFailureText,
    testing::Values(FailureCase{"{}", "mandatory field \"request-type\" not found"},
                    FailureCase{"[1,2]", "field \"body\" is of the wrong type: object expected"},
                    FailureCase{"512", "field \"body\" is of the wrong type: object expected"},
                    FailureCase{R"("new-session")", "field \"body\" is of the wrong type: object expected"},
                    FailureCase{"null", "field \"body\" is of the wrong type: object expected"},
                    FailureCase{R"({"request-type":3})", "string expected for \"request-type\""},
                    FailureCase{R"({"request-type":"New-Session"})", "unrecognised value for \"request-type\""}));

// Some fields report singly, as not found or of a wrong type; others report through mow, naming
// every bad member. A RealTime text that does not parse counts as wrongly typed, as "1s" for time
// does. Both blocksize and looping are type-checked before blocksize's range. set-scene reports
// size-hint members, then with-alignment-regions, before a missing dpi, and it checks width's
// range before height's. method comes before filename. Mode and level names are case-sensitive and
// not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Fields, RequestFailureText,
    testing::Values(
        FailureCase{R"({"request-type":"load-files"})", "mandatory field \"filenames\" not found"},
        FailureCase{R"({"request-type":"load-files","filenames":"a"})", "array expected for \"filenames\""},
        FailureCase{R"({"request-type":"load-files","filenames":["a",1]})",
                    "string expected for values in \"filenames\""},
        FailureCase{R"({"request-type":"set-reference-tuning-frequency"})", mow("frequency")},
        FailureCase{R"({"request-type":"set-reference-tuning-frequency","frequency":"440"})",
                    "number expected for tuning frequency"},
        FailureCase{R"({"request-type":"set-visual-mode"})", mow("mode")},
        FailureCase{R"({"request-type":"set-visual-mode","mode":0})", "string expected for visual mode"},
        FailureCase{R"({"request-type":"set-visual-mode","mode":"Waveform"})", "unknown visual mode"},
        FailureCase{R"({"request-type":"set-visual-mode","mode":" waveform"})", "unknown visual mode"},
        FailureCase{R"({"request-type":"set-overlay-level"})", mow("level")},
        FailureCase{R"({"request-type":"set-overlay-level","level":true})", "string expected for overlay level"},
        FailureCase{R"({"request-type":"set-overlay-level","level":"none"})", "unknown overlay level"},
        FailureCase{R"({"request-type":"set-tracked-location","time":"RTx+0","y":"1"})", mow("recording-id, y")},
        FailureCase{R"({"request-type":"set-tracked-location","recording-id":"r","time":"1s","y":1})", mow("time")},
        FailureCase{R"({"request-type":"clear-tracked-location"})", mow("recording-id")},
        FailureCase{R"({"request-type":"clear-tracked-location","recording-id":5})",
                    "string expected for \"recording-id\""},
        FailureCase{R"({"request-type":"play-reposition"})", "mandatory field \"time\" not found"},
        FailureCase{R"({"request-type":"play-reposition","time":0})", "string expected for \"time\""},
        FailureCase{R"({"request-type":"play-reposition","time":"RTx+g"})", "RealTime string expected for \"time\""},
        FailureCase{R"({"request-type":"play-continue"})", "mandatory field \"blocksize\" not found"},
        FailureCase{R"({"request-type":"play-continue","blocksize":"512","looping":1})",
                    "number expected for \"blocksize\""},
        FailureCase{R"({"request-type":"play-continue","blocksize":512,"looping":null})",
                    "bool expected for \"looping\""},
        FailureCase{R"({"request-type":"play-continue","blocksize":1e400})", "integer out of range for \"blocksize\""},
        FailureCase{R"({"request-type":"play-continue","blocksize":1e400,"looping":0})",
                    "bool expected for \"looping\""},
        FailureCase{R"({"request-type":"set-positions"})", mow("positions")},
        FailureCase{R"({"request-type":"set-positions","positions":{}})", "array expected for \"positions\""},
        FailureCase{R"({"request-type":"set-positions","positions":[{"centre":"RTx+0"}]})", mow("timePerUnit")},
        FailureCase{R"({"request-type":"set-positions","positions":[{"centre":"x","timePerUnit":"y"}]})",
                    mow("centre, timePerUnit")},
        FailureCase{R"({"request-type":"set-positions","positions":[{"centre":"RTx+0","timePerUnit":"y"}]})",
                    mow("timePerUnit")},
        FailureCase{R"({"request-type":"set-positions","positions":[{"centre":"RTx+0","timePerUnit":"RTx+1"},3]})",
                    mow("")},
        FailureCase{R"({"request-type":"set-scene","size-hint":5,"dpi":96})", mow("")},
        FailureCase{R"({"request-type":"set-scene","size-hint":{"width":"1"}})", mow("width, height")},
        FailureCase{R"({"request-type":"set-scene","size-hint":{"width":1,"height":2},"with-alignment-regions":1})",
                    "bool expected for \"with-alignment-regions\""},
        FailureCase{R"({"request-type":"set-scene","size-hint":{"width":1,"height":2}})", mow("dpi")},
        FailureCase{R"({"request-type":"set-scene","size-hint":{"width":1,"height":2},"dpi":"96"})",
                    "number expected for \"dpi\""},
        FailureCase{R"({"request-type":"set-scene","size-hint":{"width":1e19,"height":1e400},"dpi":96})",
                    "integer out of range for \"width\""},
        FailureCase{R"({"request-type":"set-scene","size-hint":{"width":1,"height":-1e400},"dpi":96})",
                    "integer out of range for \"height\""},
        FailureCase{R"({"request-type":"set-scene","size-hint":{"width":1,"height":2},"dpi":1e300})",
                    "integer out of range for \"dpi\""},
        FailureCase{R"({"request-type":"set-alignment-reference"})", "mandatory field \"method\" not found"},
        FailureCase{R"({"request-type":"set-alignment-reference","method":1})", "string expected for \"method\""},
        FailureCase{R"({"request-type":"set-alignment-reference","method":"dtw"})", "unknown alignment method"},
        FailureCase{R"({"request-type":"set-alignment-reference","method":"timewarp"})",
                    "mandatory field \"filename\" not found"},
        FailureCase{R"({"request-type":"set-alignment-reference","method":"timewarp","filename":null})",
                    "string expected for \"filename\""}));

struct DecodeCase {
    std::string body;
    Request expected;
};

// RTx digits are hex, so "RTx+10" is 16 ticks, while "RTd+5" is 5. Position members may come in
// either order. width and dpi round ties to even: 639.5 and 640.5 both give 640, and 72.5 gives
// 72. looping and with-alignment-regions default to false. Negative frequency and blocksize, empty
// lists and an empty filename are all accepted.
TEST(RequestDecode, EveryTypeDecodes) {
    using namespace request;
    const DecodeCase cases[] = {
        {R"({"request-type":"new-session"})", NewSession{}},
        {R"({"request-type":"load-files","filenames":["b.wav","a.ogg"]})", LoadFiles{{"b.wav", "a.ogg"}}},
        {R"({"request-type":"load-files","filenames":[]})", LoadFiles{}},
        {R"({"request-type":"set-reference-tuning-frequency","frequency":-441.5})", SetReferenceTuningFrequency{-441.5}},
        {R"({"request-type":"set-visual-mode","mode":"melodic-range-spectrogram"})",
         SetVisualMode{VisualMode::MelodicRangeSpectrogram}},
        {R"({"request-type":"set-tracked-location","recording-id":"1/a","time":"RTd+1764000000","y":0.25})",
         SetTrackedLocation{"1/a", {RealTime::fromTicks(1764000000), 0.25}}},
        {R"({"request-type":"clear-tracked-location","recording-id":"2/b"})", ClearTrackedLocation{"2/b"}},
        {R"({"request-type":"play-reposition","time":"RTx-0000000069248100"})", PlayReposition{RealTime::fromTicks(-1764000000)}},
        {R"({"request-type":"play-continue","blocksize":512})", PlayContinue{512, false}},
        {R"({"request-type":"play-continue","blocksize":-4,"looping":true})", PlayContinue{-4, true}},
        {R"({"request-type":"set-overlay-level","level":"overlay-salient-moments"})",
         SetOverlayLevel{OverlayLevel::SalientMoments}},
        {R"({"request-type":"set-positions","positions":[]})", SetPositions{}},
        {R"({"request-type":"set-positions","positions":[{"centre":"RTx+10","timePerUnit":"RTd+5"},{"timePerUnit":"RTx+1","centre":"RTx-1"}]})",
         SetPositions{{{RealTime::fromTicks(16), RealTime::fromTicks(5)}, {RealTime::fromTicks(-1), RealTime::fromTicks(1)}}}},
        {R"({"request-type":"set-scene","size-hint":{"width":639.5,"height":480},"dpi":96})",
         SetScene{{640, 480}, false, 96}},
        {R"({"request-type":"set-scene","size-hint":{"width":640.5,"height":480},"dpi":72.5,"with-alignment-regions":true})",
         SetScene{{640, 480}, true, 72}},
        {R"({"request-type":"set-alignment-reference","method":"timewarp-with-tuning","filename":"x.wav"})",
         SetAlignmentReference{"x.wav", AlignmentMethod::TimewarpWithTuning}},
        {R"({"request-type":"set-alignment-reference","method":"timewarp","filename":""})",
         SetAlignmentReference{"", AlignmentMethod::Timewarp}},
        // surplus members never make a request fail
        {R"({"request-type":"load-files","filenames":["a"],"files":1})", LoadFiles{{"a"}}},
        {R"({"request-type":"new-session","extra":true})", NewSession{}},
    };
    for (const auto &c : cases) {
        auto r = convert(withBody(c.body));
        ASSERT_TRUE(std::holds_alternative<ConvertedRequest>(r)) << c.body;
        const auto &conv = std::get<ConvertedRequest>(r);
        // gtest evaluates the streamed text only when the assertion fails, so failure() is
        // dereferenced only when it is set.
        ASSERT_FALSE(conv.failed()) << c.body << ": " << *conv.failure();
        // Requests are compared with == inside EXPECT_TRUE, so a mismatch is reported by its body
        // text alone.
        EXPECT_TRUE(*conv.decoded() == c.expected) << c.body;
    }
}

TEST(RequestDecode, VisualModeFromTheIssueExample) {
    // A fractional id rounds like any other, 7.5 to 8.
    auto r = convert(R"({"request-id":7.5,"body":{"request-type":"set-visual-mode","mode":"waveform"}})");
    const auto &c = std::get<ConvertedRequest>(r);
    EXPECT_EQ(c.requestId, 8);
    ASSERT_NE(c.decoded(), nullptr);
    EXPECT_EQ(std::get<request::SetVisualMode>(*c.decoded()).mode, VisualMode::Waveform);
}

// When the body lacks request-type, one beside it on the envelope is used. The body's own wins
// when both exist. A body that is not an object still fails.
TEST(RequestDecode, RequestTypeBesideTheBodyIsUnderstood) {
    auto r = convert(R"({"request-id":3,"request-type":"play-continue","body":{"blocksize":64}})");
    const auto &c = std::get<ConvertedRequest>(r);
    ASSERT_NE(c.decoded(), nullptr) << *c.failure();
    EXPECT_TRUE(*c.decoded() == Request(request::PlayContinue{64, false}));
    // the body's own request-type wins
    auto r2 = convert(R"({"request-id":3,"request-type":"new-session","body":{"request-type":"play-continue","blocksize":64}})");
    EXPECT_EQ(requestType(*std::get<ConvertedRequest>(r2).decoded()), RequestType::PlayContinue);
    // beside a body that is no object, the body is still of the wrong type
    for (const char *body : {"5", "[]", "\"x\""}) {
        auto r3 = convert(std::string(R"({"request-id":3,"request-type":"new-session","body":)") + body + "}");
        const auto &c3 = std::get<ConvertedRequest>(r3);
        ASSERT_TRUE(c3.failed()) << body;
        EXPECT_EQ(*c3.failure(), "field \"body\" is of the wrong type: object expected");
    }
}

// The casts cover VisualMode values 0 to 7 and OverlayLevel values 0 to 3 only, so an enumerator
// beyond those bounds is not round-tripped here.
TEST(RequestNames, EnumerationTextsRoundTrip) {
    for (int i = 0; i < 8; ++i) {
        auto m = static_cast<VisualMode>(i);
        EXPECT_EQ(visualModeFromName(visualModeName(m)), m);
    }
    for (int i = 0; i < 4; ++i) {
        auto l = static_cast<OverlayLevel>(i);
        EXPECT_EQ(overlayLevelFromName(overlayLevelName(l)), l);
    }
    // These fixed strings pin exact names, which a round trip alone would not.
    EXPECT_STREQ(alignmentMethodName(AlignmentMethod::TimewarpWithTuning), "timewarp-with-tuning");
    EXPECT_STREQ(visualModeName(VisualMode::CqSpectrogram), "cq-spectrogram");
    EXPECT_STREQ(overlayLevelName(OverlayLevel::TimeRuler), "overlay-time-ruler");
    EXPECT_STREQ(requestTypeName(RequestType::SetReferenceTuningFrequency), "set-reference-tuning-frequency");
}

}  // namespace
