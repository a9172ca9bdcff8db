/*
 * Tests the logger's configuration and output. The logger is driven by the LOGLEVEL, LOGCATS and
 * LOGFILE environment variables, with its clock pointed at fakeNow. Environment variables are set
 * through scoped EnvVar guards that restore their old values. The tests cover level and category
 * choice and the once-only note for an unknown level, the remembered category verdict, line layout
 * and time origin, lazy argument building, the file sink, and truncated excerpts. The process-wide
 * Log shortcuts run in child processes so that no earlier test has already fixed their answers.
 */
#include "foundation/Log.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace foundation;
using foundation_test::TempDir;

namespace {

// Sets (or unsets) an environment variable for the life of the object.
class EnvVar {
public:
    // The old value is saved before the variable is overwritten, so the destructor can put it
    // back. A nullopt value unsets the variable for the object's lifetime.
    EnvVar(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores the saved value, or unsets the variable if it had none. When two guards on one name
    // nest, they are destroyed in reverse order, so the outer guard's value comes back first and
    // the original value last.
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, and the destructor uses it, so the name's storage must outlive the
    // guard. The string literals passed here do.
    const char *name_;
    std::optional<std::string> old_;
};

std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The time, in nanoseconds, that every Logger built on fakeClock reads. Tests advance it between
// lines, so 1500000000 shows as 1.5 seconds.
int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

const std::string unknownLevelNote =
    "Logger: NOTE: Unknown log level in LOGLEVEL environment variable: supported values are "
    "error, warn, info, or debug\n";

// loglevel nullopt means LOGLEVEL is unset. The three flags are the expected answers for Info,
// Warning and Error, and note says whether the unknown-level note appears.
struct LevelCase {
    std::optional<std::string> loglevel;
    bool info, warning, error;
    bool note;
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << (c.loglevel ? "\"" + *c.loglevel + "\"" : "unset"); }

class LogLevelTest : public ::testing::TestWithParam<LevelCase> {};

// The levels are queried three times, but the note must appear only once. Matching is exact and
// case-sensitive: "Info", "WARN", "" and " info" are unknown and fall back to the unset behaviour,
// with Info off and Warning and Error on.
TEST_P(LogLevelTest, ChoosesTheShownLevelsAndNotesAnUnknownValueOnce) {
    const auto &c = GetParam();
    EnvVar level("LOGLEVEL", c.loglevel);
    Logger logger(fakeClock);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(logger.isLevelEnabled(LogLevel::Info), c.info);
        EXPECT_EQ(logger.isLevelEnabled(LogLevel::Warning), c.warning);
        EXPECT_EQ(logger.isLevelEnabled(LogLevel::Error), c.error);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.note ? unknownLevelNote : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogLevelTest,
                         ::testing::Values(LevelCase{std::nullopt, false, true, true, false},
                                           LevelCase{"warn", false, true, true, false},
                                           LevelCase{"error", false, false, true, false},
                                           LevelCase{"info", true, true, true, false},
                                           LevelCase{"debug", true, true, true, false},
                                           LevelCase{"Info", false, true, true, true},
                                           LevelCase{"WARN", false, true, true, true},
                                           LevelCase{"", false, true, true, true},
                                           LevelCase{" info", false, true, true, true}));

struct CategoryCase {
    std::optional<std::string> logcats;
    LogCategory category;
    bool enabled;
};

void PrintTo(const CategoryCase &c, std::ostream *os) {
    *os << (c.logcats ? "\"" + *c.logcats + "\"" : "unset") << " " << logCategoryName(c.category);
}

class LogCategoryTest : public ::testing::TestWithParam<CategoryCase> {};

// The second guard flips LOGCATS to the opposite verdict ("" where the category was enabled, "*"
// where it was not), yet the answer stays the same.
TEST_P(LogCategoryTest, FollowsLogcats) {
    const auto &c = GetParam();
    EnvVar cats("LOGCATS", c.logcats);
    Logger logger(fakeClock);
    EXPECT_EQ(logger.isCategoryEnabled(c.category), c.enabled);
    // The verdict is remembered: a later change of LOGCATS does not count.
    EnvVar changed("LOGCATS", c.enabled ? "" : "*");
    EXPECT_EQ(logger.isCategoryEnabled(c.category), c.enabled);
}

// Unset enables every category, and "" enables none. Items are exact, case-sensitive names with no
// trimming, and empty items are skipped. "-name" removes the category from "*", but "cq,-cq" still
// enables cq. "tuning" does not match tuning-difference, and removing time-ruler leaves timing on.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogCategoryTest,
    ::testing::Values(CategoryCase{std::nullopt, LogCategory::Cq, true},
                      CategoryCase{"", LogCategory::App, false},
                      CategoryCase{"*", LogCategory::TimeRuler, true},
                      CategoryCase{"*,-cq", LogCategory::Cq, false},
                      CategoryCase{"*,-cq", LogCategory::App, true},
                      CategoryCase{"-cq", LogCategory::Cq, false},
                      CategoryCase{"-cq", LogCategory::App, false},
                      CategoryCase{"cq,-cq", LogCategory::Cq, true},
                      CategoryCase{",,cq,,", LogCategory::Cq, true},
                      CategoryCase{" cq", LogCategory::Cq, false},
                      CategoryCase{"cq ", LogCategory::Cq, false},
                      CategoryCase{"CQ", LogCategory::Cq, false},
                      CategoryCase{"app,idle", LogCategory::Idle, true},
                      CategoryCase{"app,idle", LogCategory::Align, false},
                      CategoryCase{"tuning", LogCategory::TuningDifference, false},
                      CategoryCase{"*,-time-ruler", LogCategory::TimeRuler, false},
                      CategoryCase{"*,-time-ruler", LogCategory::Timing, true},
                      CategoryCase{"*,-timing", LogCategory::Timing, false}));

// A logger under chosen LOGLEVEL/LOGCATS whose clock the test sets.
class LoggerLines : public ::testing::Test {
protected:
    // Members are built in declaration order, so the three guards set LOGLEVEL to info and LOGCATS
    // to everything except cq, and unset LOGFILE, before logger_ exists. fakeNow starts at 1000 s.
    LoggerLines() : level_("LOGLEVEL", "info"), cats_("LOGCATS", "*,-cq"), file_("LOGFILE", std::nullopt) {
        fakeNow = 1000 * 1000000000LL;
    }

    // The standard error text written while running f.
    template <class F>
    std::string stderrOf(F &&f) {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }

    EnvVar level_, cats_, file_;
    Logger logger_{fakeClock};
};

// Times count from the first line written and show six decimals, so 1.749999999 s prints as
// 1.750000. Each line carries the level label and the bracketed category name.
TEST_F(LoggerLines, TimeCountsFromTheFirstLineWithSixDecimals) {
    const std::string err = stderrOf([&] {
        logger_.message(LogLevel::Warning, LogCategory::RRLoop, "RRLoop: eof on input, stopping");
        fakeNow += 1500000000;
        logger_.message(LogLevel::Info, LogCategory::App, "took %1 s", [] { return LogArgs{"1.5"}; });
        fakeNow += 250000000 - 1;  // 1.749999999 s after the first line
        logger_.message(LogLevel::Error, LogCategory::Idle, "x");
    });
    EXPECT_EQ(err,
              "0.000000: WARNING: [rrloop] RRLoop: eof on input, stopping\n"
              "1.500000: INFO: [app] took 1.5 s\n"
              "1.750000: ERROR: [idle] x\n");
}

TEST_F(LoggerLines, RequestLoopFormatBeginsWithThePid) {
    logger_.setFormat(LogFormat::pidTimeLevelMessage);
    const std::string err = stderrOf([&] { logger_.message(LogLevel::Info, LogCategory::App, "hello"); });
    // This format puts "#", the process id and ": " before the time.
    EXPECT_EQ(err, "#" + std::to_string(::getpid()) + ": 0.000000: INFO: [app] hello\n");
}

TEST_F(LoggerLines, AnOriginSetBeforeTheFirstLineIsKept) {
    // An origin 2.5 s before the first line is kept, rather than being replaced by that line's
    // time.
    logger_.setTimeOrigin(fakeNow - 2500000000);
    const std::string err = stderrOf([&] { logger_.message(LogLevel::Info, LogCategory::App, "late"); });
    EXPECT_EQ(err, "2.500000: INFO: [app] late\n");
}

TEST_F(LoggerLines, EmitTestsNothingAndInterpolatesTheWholeFormat) {
    // The guard is set after logger_ was built. Because the other tests see it take effect, the
    // logger reads LOGLEVEL no earlier than its first check. emit still writes because it tests
    // nothing, and %1 and %2 are filled in across the prefixed format.
    EnvVar errorsOnly("LOGLEVEL", "error");
    const std::string err = stderrOf([&] {
        logger_.emit(LogLevel::Info, Log::prefix(LogCategory::Cq) + "%1 of %2", {"3", "4"});
    });
    EXPECT_EQ(err, "0.000000: INFO: [cq] 3 of 4\n");
}

TEST_F(LoggerLines, DisabledMessagesBuildNoArguments) {
    EnvVar errorsOnly("LOGLEVEL", "error");
    // The builder runs only when a line passes both gates. cq is excluded by LOGCATS even at
    // Error, and Info and Warning fall below the error level, so none of the first four calls
    // builds its arguments.
    int builds = 0;
    auto build = [&] {
        ++builds;
        return LogArgs{"x"};
    };
    const std::string err = stderrOf([&] {
        logger_.message(LogLevel::Error, LogCategory::Cq, "hidden category even at ERROR %1", build);
        logger_.message(LogLevel::Warning, LogCategory::App, "hidden level %1", build);
        logger_.message(LogLevel::Info, LogCategory::App, "hidden level %1", build);
        logger_.messageByLevel(LogLevel::Info, LogCategory::App, "hidden level %1", build);
    });
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(err, "");
    const std::string shown =
        stderrOf([&] { logger_.message(LogLevel::Error, LogCategory::App, "shown %1", build); });
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(shown, "0.000000: ERROR: [app] shown x\n");
}

TEST_F(LoggerLines, LevelOnlyGateIgnoresLogcats) {
    const std::string err = stderrOf([&] {
        // messageByLevel checks only the level, so the cq line is written. message also checks
        // LOGCATS and drops it.
        logger_.messageByLevel(LogLevel::Warning, LogCategory::Cq, "kept %1", [] { return LogArgs{"anyway"}; });
        logger_.message(LogLevel::Warning, LogCategory::Cq, "dropped");
    });
    EXPECT_EQ(err, "0.000000: WARNING: [cq] kept anyway\n");
}

// configureFileSink reads LOGFILE. The old file content stays until the first line is written, and
// from then on lines go only to the file. The format set earlier applies to those lines, and times
// still count from the line written to standard error 1 ms before. The inner scope destroys the
// logger before the file is read.
TEST_F(LoggerLines, FileSinkTakesEveryLaterLine) {
    TempDir dir;
    const auto path = dir.path() / "server.log";
    std::ofstream(path) << "old content that must go\n";
    std::string err;
    {
        Logger logger(fakeClock);
        err = stderrOf([&] {
            logger.message(LogLevel::Info, LogCategory::App, "before the loop");
            logger.setFormat(LogFormat::pidTimeLevelMessage);
            EnvVar file("LOGFILE", path.string());
            logger.configureFileSink();
            EXPECT_EQ(readFile(path), "old content that must go\n");  // untouched until a line is written
            fakeNow += 1000000;
            logger.message(LogLevel::Info, LogCategory::RRLoop, "in the file");
            logger.message(LogLevel::Error, LogCategory::App, "also in the file");
        });
    }  // the logger closes (and flushes) its file
    EXPECT_EQ(err, "0.000000: INFO: [app] before the loop\n");
    const std::string pid = "#" + std::to_string(::getpid());
    EXPECT_EQ(readFile(path), pid + ": 0.001000: INFO: [rrloop] in the file\n" + pid +
                                  ": 0.001000: ERROR: [app] also in the file\n");
}

TEST_F(LoggerLines, InterpolationWarningsStayOnStandardErrorWithAFileSink) {
    TempDir dir;
    const auto path = dir.path() / "server.log";
    std::string err;
    {
        Logger logger(fakeClock);
        logger.setFileSink(path.string());
        // The line goes to the file with the missing %3 left as written. The interpolation warning
        // quotes the whole prefixed format and still goes to standard error.
        err = stderrOf([&] { logger.message(LogLevel::Info, LogCategory::App, "%1 and %3", [] { return LogArgs{"one"}; }); });
    }
    EXPECT_EQ(err, "StringInterpolate: WARNING: Too few values in string interpolation for \"[app] %1 and %3\"\n");
    EXPECT_EQ(readFile(path), "0.000000: INFO: [app] one and %3\n");
}

TEST_F(LoggerLines, UnsetLogfileLeavesLinesOnStandardError) {
    // The fixture leaves LOGFILE unset, so configuring the sink changes nothing and lines stay on
    // standard error.
    logger_.configureFileSink();
    const std::string err = stderrOf([&] { logger_.message(LogLevel::Info, LogCategory::App, "still here"); });
    EXPECT_EQ(err, "0.000000: INFO: [app] still here\n");
}

TEST_F(LoggerLines, AFileThatCannotBeOpenedIsReportedOnceAndLaterLinesAreDropped) {
    TempDir dir;
    // The paths are a missing directory, a path that is a directory, and an empty string. Each
    // gives one error text, without a trailing newline, at the first message. After that the
    // messages reach neither standard error nor the file.
    for (const std::string &path : {std::string("/nonexistent/x.log"), dir.path().string(), std::string()}) {
        Logger logger(fakeClock);
        EnvVar file("LOGFILE", path);
        logger.configureFileSink();
        const std::string first = stderrOf([&] { logger.message(LogLevel::Error, LogCategory::App, "lost"); });
        EXPECT_EQ(first, "ERROR: Unable to open log file \"" + path + "\" for writing");
        const std::string later = stderrOf([&] {
            logger.message(LogLevel::Error, LogCategory::App, "lost too");
            logger.message(LogLevel::Warning, LogCategory::Idle, "and this");
        });
        EXPECT_EQ(later, "");
    }
}

// The prefix is the category name in brackets followed by a blank. Multi-word names use hyphens.
TEST(LogPrefix, IsTheBracketedCategoryNameAndABlank) {
    EXPECT_EQ(Log::prefix(LogCategory::Align), "[align] ");
    EXPECT_EQ(Log::prefix(LogCategory::TuningDifference), "[tuning-difference] ");
    EXPECT_EQ(Log::prefix(LogCategory::TimeRuler), "[time-ruler] ");
    EXPECT_EQ(logCategoryName(LogCategory::Idle), "idle");
    EXPECT_EQ(logLevelLabel(LogLevel::Warning), "WARNING");
}

// The process-wide logger and its nineteen shortcuts, in a fresh child process
// so that no earlier test has filled its memo cells.
TEST(ProcessLog, ShortcutsTestTheirOwnCategories) {
    // The threadsafe style runs each death-test body in a freshly started process, so the logger's
    // remembered answers begin empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<bool (*)(), const char *> shortcuts[] = {
        {Log::alignEnabled, "align"},
        {Log::tuningDifferenceEnabled, "tuning-difference"},
        {Log::vectrogramEnabled, "vectrogram"},
        {Log::trackedDetailEnabled, "tracked-detail"},
        {Log::appEnabled, "app"},
        {Log::rrloopEnabled, "rrloop"},
        {Log::dtwEnabled, "dtw"},
        {Log::waveformEnabled, "waveform"},
        {Log::cqEnabled, "cq"},
        {Log::pitchpeakEnabled, "pitchpeak"},
        {Log::componentEnabled, "component"},
        {Log::summarytowerEnabled, "summarytower"},
        {Log::randomaccessEnabled, "randomaccess"},
        {Log::samplestreamEnabled, "samplestream"},
        {Log::signalbitsEnabled, "signalbits"},
        {Log::timingEnabled, "timing"},
        {Log::timeRulerEnabled, "time-ruler"},
        {Log::salientEnabled, "salient"},
        {Log::idleEnabled, "idle"},
    };
    // There is one shortcut per category, listed in category order, so index i also names
    // LogCategory i in the check below.
    ASSERT_EQ(std::size(shortcuts), logCategoryCount);
    // Every other category enabled, each by its name alone.
    std::string logcats;
    // Builds "align,vectrogram,…," from every even index. The trailing comma adds an empty item,
    // which is skipped.
    for (size_t i = 0; i < std::size(shortcuts); i += 2) logcats += std::string(shortcuts[i].second) + ",";
    EXPECT_EXIT(
        {
            ::setenv("LOGCATS", logcats.c_str(), 1);
            std::string wrong;
            for (size_t i = 0; i < std::size(shortcuts); ++i) {
                // Each shortcut and the index-based query must agree with the parity of the index.
                // The child prints any mismatches and exits with 0 only when there are none.
                if (shortcuts[i].first() != (i % 2 == 0)) wrong += std::string(shortcuts[i].second) + " ";
                if (Log::isCategoryEnabled(static_cast<LogCategory>(i)) != (i % 2 == 0)) wrong += "#" + std::to_string(i);
            }
            std::fprintf(stderr, "wrong: [%s]\n", wrong.c_str());
            std::exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "wrong: \\[\\]");
}

TEST(ProcessLog, LinesGoToStandardErrorAndNeverToStandardOutput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, "Info" is an unknown level: the note comes first, Info lines are hidden and
    // Warning lines are shown. The anchored pattern requires that nothing else reach standard
    // error and that standard output stay empty.
    EXPECT_EXIT(
        {
            ::setenv("LOGLEVEL", "Info", 1);
            ::unsetenv("LOGCATS");
            ::testing::internal::CaptureStdout();
            Log::info(LogCategory::App, "not shown");
            Log::warning(LogCategory::App, "shown %1", [] { return LogArgs{"once"}; });
            const bool quiet = ::testing::internal::GetCapturedStdout().empty();
            std::exit(quiet ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^Logger: NOTE: Unknown log level in LOGLEVEL environment variable: supported values are error, warn, "
        "info, or debug\n0\\.000000: WARNING: \\[app\\] shown once\n$");
}

// A quoted text is cut to its first 1000 bytes followed by an ellipsis, never
// inside a UTF-8 sequence.
TEST(LogExcerpt, CutsLongTextsOnACharacter) {
    const std::string ellipsis = "\u2026";
    const std::string thousand(1000, 'x');
    EXPECT_EQ(foundation::Log::excerpt(""), "");
    EXPECT_EQ(foundation::Log::excerpt(thousand), thousand);
    // Exactly 1000 bytes come back unchanged, while 1001 bytes are cut to the first 1000 plus the
    // ellipsis. An 8 MiB text is cut the same way.
    EXPECT_EQ(foundation::Log::excerpt(thousand + "y"), thousand + ellipsis);
    EXPECT_EQ(foundation::Log::excerpt(std::string(8 << 20, 'z')), std::string(1000, 'z') + ellipsis);
    // "é" (2 bytes) at bytes 999 and 1000 is left out whole.
    const std::string across = std::string(999, 'x') + "\u00e9" + "tail";
    // The two-byte "é" occupies bytes 999 and 1000. Keeping either byte would split it, so the cut
    // falls at 999 bytes.
    EXPECT_EQ(foundation::Log::excerpt(across), std::string(999, 'x') + ellipsis);
}

}  // namespace
