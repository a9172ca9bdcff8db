// End-to-end tests: the real server executable driven through pipes.
#include "tests/app/ServerProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using apptest::lines;
using apptest::runServer;
using Lines = std::vector<std::string>;

// The progress line the server writes once its idle work is done. In the expected outputs below it
// opens every run and follows each batch of decoded requests, while a line that cannot be parsed
// is answered without one after it.
const std::string complete = R"({"complete":true,"response-type":"progress"})";

// A log line's message: the text after "INFO: " or "WARNING: ".
bool hasLogLine(const std::string &log, const std::string &message) {
    // Matches the whole text after the level marker, not a part of it. The offsets 8 and 11 are
    // the lengths of ": INFO: " and ": WARNING: ", so "... : INFO: [app] x" yields "[app] x".
    // ERROR lines are never matched.
    for (const std::string &l : lines(log)) {
        size_t at = l.find(": INFO: ");
        if (at != std::string::npos && l.substr(at + 8) == message) return true;
        at = l.find(": WARNING: ");
        if (at != std::string::npos && l.substr(at + 11) == message) return true;
    }
    return false;
}

// The first line of a log entry (a multi-line message continues on lines of
// its own, which carry no fields).
bool isLogLineStart(const std::string &l) {
    // Continuation lines of a multi-line message carry none of these markers, so the "#" prefix
    // checks below skip them.
    for (const char *level : {": INFO: ", ": WARNING: ", ": ERROR: "})
        if (l.find(level) != std::string::npos) return true;
    return false;
}

// With empty input the server starts, reports completion, sees end of input and exits. Standard
// error opens with the build line and the banner, and closes with the three stopping lines in a
// fixed order.
TEST(Server, EmptyInputWithInfoLogging) {
    auto r = runServer("", {"--tempDir", "/x", "-b"}, {{"LOGLEVEL", "info"}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.restOfOutput, complete + "\n");
    const Lines err = lines(r.error);
    // Keeps the indexing of err[n - 3] and the first two lines in range.
    ASSERT_GE(err.size(), 6u);
    // The build line comes first, in the start-up format (no process id).
    EXPECT_EQ(err[0].find("0.000000: INFO: [rrloop] Server is FFI build (Generic) compiled with "), 0u) << err[0];
    EXPECT_EQ(err[1], "[Recording comparison back end]");
    for (size_t i = 2; i < err.size(); ++i) {
        if (isLogLineStart(err[i])) {
            // rfind with position 0 tests only for a "#" prefix at the start of the line.
            EXPECT_EQ(err[i].rfind("#", 0), 0u) << err[i];
        }
    }
    EXPECT_TRUE(hasLogLine(r.error, "[app] Command-line args are: [--tempDir, /x, -b]"));
    EXPECT_TRUE(hasLogLine(r.error, "[app] New app state created, tempDir is /x"));
    EXPECT_TRUE(hasLogLine(r.error, "[app] Binary flag supplied: not applying base64 for payloads"));
    const size_t n = err.size();
    EXPECT_NE(err[n - 3].find("[rrloop] RRLoop: eof on input, stopping"), std::string::npos);
    EXPECT_NE(err[n - 2].find("[app] Calling file-close callbacks"), std::string::npos);
    EXPECT_NE(err[n - 1].find("[app] serve exiting normally"), std::string::npos);
    EXPECT_NE(r.error.find("[app] Server starting at [UTC] "), std::string::npos);
}

// Without LOGLEVEL, standard error holds the banner and nothing else.
TEST(Server, QuietByDefaultApartFromTheBanner) {
    auto r = runServer("");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.error, "[Recording comparison back end]\n");
    EXPECT_EQ(r.restOfOutput, complete + "\n");
}

// With LOGFILE set, only the build line and the banner reach standard error. Every later entry
// goes to the file, starting with the "Server starting" line and ending with the exit line.
TEST(Server, LogFileTakesEverythingAfterTheBuildLine) {
    char dir[] = "/tmp/ks_e2e_log_XXXXXX";
    // mkdtemp replaces the XXXXXX in `dir` itself, so `dir` names the made folder afterwards and
    // is removed at the end.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/server.log";
    auto r = runServer("", {}, {{"LOGLEVEL", "info"}, {"LOGFILE", path}});
    EXPECT_EQ(r.exitStatus, 0);
    const Lines err = lines(r.error);
    // ASSERT, because err[1] is read next.
    ASSERT_EQ(err.size(), 2u) << r.error;
    EXPECT_NE(err[0].find("[rrloop] Server is FFI build (Generic)"), std::string::npos);
    EXPECT_EQ(err[1], "[Recording comparison back end]");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const Lines logged = lines(text.str());
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("[app] Server starting at [UTC] "), std::string::npos);
    for (const std::string &l : logged) {
        if (isLogLineStart(l)) {
            EXPECT_EQ(l.rfind("#", 0), 0u) << l;
        }
    }
    EXPECT_NE(logged.back().find("[app] serve exiting normally"), std::string::npos);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

struct BurstCase {
    const char *name;
    std::string input;
    Lines output;
};

// Google Test finds this through argument-dependent lookup and shows a failing parameter by its
// name instead of its bytes.
void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.name; }

class ServerBurst : public ::testing::TestWithParam<BurstCase> {};

// The whole input goes in one write; the responses are checked exactly.
TEST_P(ServerBurst, Responses) {
    const BurstCase &c = GetParam();
    auto r = runServer(c.input);
    EXPECT_EQ(r.exitStatus, 0) << r.error;
    EXPECT_EQ(lines(r.restOfOutput), c.output) << r.error;
}

// The expected lines fix the server's ordering. In a visual-mode burst the earlier request is
// answered "request-pruned" and the later one gets no line. A parse error is answered before a
// request read in the same burst. A reposition is answered before an earlier failed request. A
// non-numeric request-id gives an error without an id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerBurst,
    ::testing::Values(
        BurstCase{"BlankLine", "\n", {complete, R"({"message":"Value expected","response-type":"error"})"}},
        BurstCase{"TwoValuesOnALine",
                  "{} {}\n",
                  {complete, R"({"message":"Extra data after input","response-type":"error"})"}},
        BurstCase{"NewSession",
                  R"({"request-id":1,"body":{"request-type":"new-session"}})"
                  "\n",
                  {complete, R"({"request-id":1,"response-type":"success"})", complete}},
        BurstCase{"LastLineWithoutNewline",
                  R"({"request-id":4,"body":{"request-type":"new-session"}})",
                  {complete, R"({"request-id":4,"response-type":"success"})", complete}},
        BurstCase{"LaterVisualModePrunesEarlier",
                  R"({"request-id":1,"body":{"request-type":"set-visual-mode","mode":"stereogram"}})"
                  "\n"
                  R"({"request-id":2,"body":{"request-type":"set-visual-mode","mode":"vectrogram"}})"
                  "\n",
                  {complete, R"({"request-id":1,"response-type":"request-pruned"})", complete}},
        // Settings while the session has no recording draw nothing and
        // send no arrangement: no line carries their ids.
        BurstCase{"SettingsBeforeAnyRecordingAnswerNothing",
                  R"({"request-id":1,"body":{"request-type":"set-visual-mode","mode":"pitch-track"}})"
                  "\n"
                  R"({"request-id":2,"body":{"request-type":"set-scene","size-hint":{"width":640,"height":360},"dpi":96}})"
                  "\n"
                  R"({"request-id":3,"body":{"request-type":"set-positions","positions":[{"centre":"RTd+0","timePerUnit":"RTd+1764000"}]}})"
                  "\n"
                  R"({"request-id":4,"body":{"request-type":"set-overlay-level","level":"overlay-both"}})"
                  "\n"
                  R"({"request-id":5,"body":{"request-type":"set-reference-tuning-frequency","frequency":432}})"
                  "\n",
                  {complete, complete}},
        BurstCase{"BadLineAnsweredBeforeTheRequestsReadWithIt",
                  R"({"request-id":3,"body":{"request-type":"play-continue","blocksize":512}})"
                  "\n"
                  "x\n",
                  {complete, R"({"message":"Unexpected token at character position 1","response-type":"error"})",
                   R"({"request-id":3,"response-type":"playback-complete"})", complete}},
        BurstCase{"OutOfRangeSceneIsAnErrorAndTheNextRequestRuns",
                  R"({"request-id":5,"body":{"request-type":"set-scene","size-hint":{"width":0,"height":10},"dpi":96}})"
                  "\n"
                  R"({"request-id":6,"body":{"request-type":"play-reposition","time":"RTd+0"}})"
                  "\n",
                  // A failed request is admitted with the "other" requests, after a reposition.
                  {complete, R"({"request-id":6,"response-type":"success"})",
                   R"({"message":"value out of range for \"width\"","request-id":5,"response-type":"error"})",
                   complete}},
        BurstCase{"OutOfRangeValues",
                  R"({"request-id":7,"body":{"request-type":"set-reference-tuning-frequency","frequency":0}})"
                  "\n"
                  R"({"request-id":8,"body":{"request-type":"set-positions","positions":[{"centre":"RTd+0","timePerUnit":"RTd+0"}]}})"
                  "\n"
                  R"({"request-id":9,"body":{"request-type":"set-tracked-location","recording-id":"1/a","time":"RTd+0","y":1e999}})"
                  "\n",
                  {complete,
                   R"({"message":"value out of range for \"frequency\"","request-id":7,"response-type":"error"})",
                   R"({"message":"value out of range for \"timePerUnit\"","request-id":8,"response-type":"error"})",
                   R"({"message":"value out of range for \"y\"","request-id":9,"response-type":"error"})",
                   complete}},
        BurstCase{"EnvelopeFailureHasNoId",
                  R"({"request-id":"7","body":{}})"
                  "\n",
                  {complete, R"({"message":"number expected for \"request-id\"","response-type":"error"})"}}));

// Two mode requests in one burst: the log shows a single change, from waveform straight to
// vectrogram, and never a change to stereogram.
TEST(Server, VisualModeBurstAppliesTheLaterRequest) {
    auto r = runServer(R"({"request-id":1,"body":{"request-type":"set-visual-mode","mode":"stereogram"}})"
                       "\n"
                       R"({"request-id":2,"body":{"request-type":"set-visual-mode","mode":"vectrogram"}})"
                       "\n",
                       {}, {{"LOGLEVEL", "info"}, {"LOGCATS", "app"}});
    EXPECT_TRUE(hasLogLine(r.error, "[app] Visual mode changing from waveform to vectrogram")) << r.error;
    EXPECT_EQ(r.error.find("to stereogram"), std::string::npos);
}

// A value out of range is logged like any failure of the body's decoding:
// with the body, not the whole line.
TEST(Server, OutOfRangeValueWarningShowsTheBody) {
    // The expected body in the warning has its keys sorted, not in the order they were sent, and
    // nothing from the envelope appears anywhere on standard error.
    auto r = runServer(R"({"request-id":5,"body":{"request-type":"set-scene",)"
                       R"("size-hint":{"width":0,"height":10},"dpi":96}})"
                       "\n",
                       {}, {{"LOGLEVEL", "warn"}});
    EXPECT_TRUE(hasLogLine(r.error, R"([app] Request: Failed to convert JSON: value out of range for "width" in: )"
                                    R"({"dpi":96,"request-type":"set-scene","size-hint":{"height":10,"width":0}})"))
        << r.error;
    EXPECT_EQ(r.error.find("request-id"), std::string::npos) << r.error;
}

TEST(Server, OverlongLineIsAnsweredAndSkipped) {
    // The first line is 64 MiB (67,108,864 bytes) plus 10 bytes of value, past the cap. It is
    // followed by a normal request, which must still get its answer.
    std::string burst = "{\"x\":\"" + std::string((size_t{64} << 20) + 10, 'a') + "\"}\n" +
                        R"({"request-id":2,"body":{"request-type":"new-session"}})" + "\n";
    auto r = runServer(burst);
    EXPECT_EQ(r.exitStatus, 0);
    // The error is answered as soon as the cap is passed, while the rest of
    // the line is still arriving: an idle pass may report progress between.
    Lines answers;
    // Progress lines are dropped before comparing because their number depends on timing. Only the
    // two answers and their order are checked.
    for (const auto &line : lines(r.restOfOutput))
        if (line != complete) answers.push_back(line);
    EXPECT_EQ(answers, (Lines{R"({"message":"Request line too long","response-type":"error"})",
                              R"({"request-id":2,"response-type":"success"})"}));
    // ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines(r.restOfOutput).empty());
    EXPECT_EQ(lines(r.restOfOutput).back(), complete);
}

// Each burst waits for the answers to the previous one, so the batches are
// known.
TEST(Server, BurstsAreHandledAsTheyArrive) {
    // Reads line by line, so each write is made only after the previous answers have come. The
    // first line is the start-up progress line.
    apptest::ServerProcess p({});
    EXPECT_EQ(p.readLine(), complete);
    p.write(R"({"request-id":1,"body":{"request-type":"new-session"}})"
            "\n");
    EXPECT_EQ(p.readLine(), R"({"request-id":1,"response-type":"success"})");
    EXPECT_EQ(p.readLine(), complete);
    // In this batch the overlay request answers nothing, since there is no recording, and the
    // alignment reference with an empty filename answers success, so exactly one answer comes
    // before the progress line.
    p.write(R"({"request-id":2,"body":{"request-type":"set-overlay-level","level":"overlay-both"}})"
            "\n"
            R"({"request-id":3,"body":{"request-type":"set-alignment-reference","method":"timewarp","filename":""}})"
            "\n");
    EXPECT_EQ(p.readLine(), R"({"request-id":3,"response-type":"success"})");
    EXPECT_EQ(p.readLine(), complete);
    // After input closes nothing further is written: no last progress line follows end of input
    // here.
    auto f = p.finish();
    EXPECT_EQ(f.restOfOutput, "");
    EXPECT_EQ(f.exitStatus, 0);
}

}  // namespace
