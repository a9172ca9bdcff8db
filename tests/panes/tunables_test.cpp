/*
 * Checks the Tunables set: the default durations in nanoseconds and render-mode budgets, that
 * asking a value for the other kind throws foundation::Fail, that each value is logged once at its
 * first read, and that a comma-separated settings string given to the constructor overrides
 * defaults while a malformed entry keeps its default and draws a warning. The logging cases run
 * through testsupport::expectLog, which takes a log setting, a body to run and a checker returning
 * an empty string on success or a failure message.
 */
#include "foundation/Failure.h"
#include "panes/Tunables.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using panes::Tunables;

TEST(Tunables, DefaultsInNanoseconds) {
    Tunables t;
    // 40'000'000 ns is 40 ms, which the log line prints in seconds as 0.040.
    EXPECT_EQ(t.regionWorkTime.get(), 40'000'000);
    EXPECT_EQ(t.redrawDelayWithout.get(), 0);
    EXPECT_EQ(t.progressUpdateGap.get(), 500'000'000);
    // Render modes compare as whole values, so the budget must match exactly: 350'000'000 ns here.
    EXPECT_EQ(t.regionFirstRenderMode.getRenderMode(), streams::RenderMode::withBudget(350'000'000));
    EXPECT_EQ(t.regionReRenderMode.getRenderMode(), streams::RenderMode::withBudget(250'000'000));
    EXPECT_EQ(t.regionNormalRenderMode.getRenderMode(), streams::RenderMode::withBudget(100'000'000));
}

TEST(Tunables, AskingATunableForTheOtherKindIsAnInternalError) {
    Tunables t;
    // regionWorkTime holds a duration, so getRenderMode on it throws; regionReRenderMode holds a
    // mode, so plain get throws.
    EXPECT_THROW(t.regionWorkTime.getRenderMode(), foundation::Fail);
    EXPECT_THROW(t.regionReRenderMode.get(), foundation::Fail);
}

TEST(Tunables, EachValueIsLoggedOnceAtItsFirstRead) {
    testsupport::expectLog(
        nullptr,
        [] {
            Tunables t;
            t.regionWorkTime.get();
            // The second read of the same tunable must add no second log line, since the checker
            // counts occurrences exactly.
            t.regionWorkTime.get();
            t.redrawDelayWithout.get();
            t.regionReRenderMode.getRenderMode();
            t.regionReRenderMode.getRenderMode();
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "INFO: [app] Tunable [regionWorkTime] set to 0.040\n") != 1)
                return "regionWorkTime not logged exactly once";
            if (testsupport::occurrences(log, "[app] Tunable [redrawDelayWithout] set to 0.000\n") != 1)
                return "redrawDelayWithout not logged once";
            if (testsupport::occurrences(log, "[app] Tunable [regionReRenderMode] set to with-budget 0.250\n") != 1)
                return "regionReRenderMode not logged once";
            // progressUpdateGap is never read in the body, so any line naming it would mean a
            // value was logged before its first read.
            if (testsupport::occurrences(log, "Tunable [progressUpdateGap]") != 0) return "unread tunable logged";
            return "";
        });
}

TEST(Tunables, NothingIsLoggedWithTheAppCategoryOff) {
    testsupport::expectLog(
        "idle",
        [] {
            Tunables t;
            // The body reports a wrong value through its exit status with _exit rather than an
            // expectation.
            if (t.regionWorkTime.get() != 40'000'000) _exit(2);
        },
        [](const std::string &log) -> std::string { return log.empty() ? "" : "log lines written"; });
}

TEST(Tunables, TheSettingsGiveOtherValuesAndAMalformedOneKeepsTheDefault) {
    testsupport::expectLog(
        nullptr,
        [] {
            // regionWorkTime=3 gives 3'000'000 ns and regionReRenderMode=20 a 20'000'000 ns
            // budget, so setting values are read as milliseconds; "x" does not parse, so
            // redrawDelayWithout keeps its 0 default, and the unknown name other changes none of
            // the checked values.
            Tunables t("redrawDelayWithout=x,regionWorkTime=3,regionReRenderMode=20,other=1");
            if (t.regionWorkTime.get() != 3'000'000) _exit(2);
            if (t.regionReRenderMode.getRenderMode() != streams::RenderMode::withBudget(20'000'000)) _exit(3);
            if (t.redrawDelayWithout.get() != 0) _exit(4);
            if (t.progressUpdateGap.get() != 500'000'000) _exit(5);
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "INFO: [app] Tunable [regionWorkTime] set to 0.003\n") != 1)
                return "regionWorkTime not logged with its new value";
            // The warning names KS_TUNABLES in its text even though the value came from the
            // constructor string.
            if (testsupport::occurrences(
                    log, "WARNING: [app] Tunable [redrawDelayWithout]: ignoring the value \"x\" of KS_TUNABLES\n") != 1)
                return "the malformed value not reported";
            return "";
        });
}

// Each set works its values out, and logs them, once for itself: a second
// set (another server context) neither shares a value nor is kept from
// logging its own, and the process environment plays no part.
TEST(Tunables, EachSetWorksOutItsOwnValuesOnce) {
    testsupport::expectLog(
        nullptr,
        [] {
            ::setenv("KS_TUNABLES", "regionWorkTime=9", 1);
            Tunables a("regionWorkTime=3");
            Tunables b;
            if (a.regionWorkTime.get() != 3'000'000) _exit(2);
            if (b.regionWorkTime.get() != 40'000'000) _exit(3);
            // Reading a again must neither change its value nor add a second 0.003 line.
            if (a.regionWorkTime.get() != 3'000'000) _exit(4);
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "Tunable [regionWorkTime] set to 0.003\n") != 1)
                return "a not logged once";
            if (testsupport::occurrences(log, "Tunable [regionWorkTime] set to 0.040\n") != 1)
                return "b not logged once";
            return "";
        });
}

// The settings' parse alone, for the settings that live in the state.
TEST(Tunables, ASettingIsAWholeNumberUpToItsLargest) {
    // Only hiddenRegionFilesLimit is accepted below; big, neg and empty each exercise a reject.
    const Tunables t("hiddenRegionFilesLimit=150,big=11,neg=-1,empty=");
    // The second argument is the largest allowed value: 150 does not exceed 1000, so 150 comes
    // back.
    EXPECT_EQ(t.setting("hiddenRegionFilesLimit", 1000), 150);
    EXPECT_EQ(t.setting("absent", 1000), std::nullopt);
    // 11 is over the largest of 10, so the whole setting is refused rather than clipped.
    EXPECT_EQ(t.setting("big", 10), std::nullopt);
    // A negative value or an empty one is not a whole number and gives nullopt, as does a name
    // that is absent.
    EXPECT_EQ(t.setting("neg", 10), std::nullopt);
    EXPECT_EQ(t.setting("empty", 10), std::nullopt);
    // tunableOverride takes the settings text itself as its first argument; text with no entries
    // gives nullopt for any name.
    EXPECT_EQ(panes::tunableOverride("", "big", 100), std::nullopt);
}

}  // namespace
