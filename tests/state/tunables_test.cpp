/*
 * Tests the state tunables: their default values in nanoseconds, that each one is read either as a
 * duration with get() or as a render mode with getRenderMode(), and their log lines. Calling the
 * wrong accessor throws foundation::Fail. A value is logged at its first read, and only when the
 * app log category is on.
 */
#include "foundation/Failure.h"
#include "state/Tunables.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace state::tunables;

// 40'000'000 ns is 0.040 s, which is how the log test below expects regionWorkTime to be printed.
TEST(Tunables, DefaultsInNanoseconds) {
    EXPECT_EQ(regionWorkTime.get(), 40'000'000);
    EXPECT_EQ(redrawDelayWithout.get(), 0);
    EXPECT_EQ(progressUpdateGap.get(), 500'000'000);
    EXPECT_EQ(regionFirstRenderMode.getRenderMode(), streams::RenderMode::withBudget(350'000'000));
    EXPECT_EQ(regionReRenderMode.getRenderMode(), streams::RenderMode::withBudget(250'000'000));
    EXPECT_EQ(regionNormalRenderMode.getRenderMode(), streams::RenderMode::withBudget(100'000'000));
}

TEST(Tunables, AskingATunableForTheOtherKindIsAnInternalError) {
    EXPECT_THROW(regionWorkTime.getRenderMode(), foundation::Fail);
    EXPECT_THROW(regionReRenderMode.get(), foundation::Fail);
}

// The two repeated reads must still leave one line each. progressUpdateGap is never read in this
// callback and must not appear.
TEST(Tunables, EachValueIsLoggedOnceAtItsFirstRead) {
    testsupport::expectLog(
        nullptr,
        [] {
            regionWorkTime.get();
            regionWorkTime.get();
            redrawDelayWithout.get();
            regionReRenderMode.getRenderMode();
            regionReRenderMode.getRenderMode();
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "INFO: [app] Tunable [regionWorkTime] set to 0.040\n") != 1)
                return "regionWorkTime not logged exactly once";
            if (testsupport::occurrences(log, "[app] Tunable [redrawDelayWithout] set to 0.000\n") != 1)
                return "redrawDelayWithout not logged once";
            if (testsupport::occurrences(log, "[app] Tunable [regionReRenderMode] set to with-budget 0.250\n") != 1)
                return "regionReRenderMode not logged once";
            if (testsupport::occurrences(log, "Tunable [progressUpdateGap]") != 0) return "unread tunable logged";
            return "";
        });
}

TEST(Tunables, NothingIsLoggedWithTheAppCategoryOff) {
    testsupport::expectLog(
        "idle",
        [] {
            // A wrong value ends the callback with status 2. With only the idle category on, the
            // log must stay empty.
            if (regionWorkTime.get() != 40'000'000) _exit(2);
        },
        [](const std::string &log) -> std::string { return log.empty() ? "" : "log lines written"; });
}

}  // namespace
