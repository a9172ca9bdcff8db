#include "foundation/Failure.h"
#include "panes/Tunables.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace panes::tunables;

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
            if (regionWorkTime.get() != 40'000'000) _exit(2);
        },
        [](const std::string &log) -> std::string { return log.empty() ? "" : "log lines written"; });
}

TEST(Tunables, TheEnvironmentGivesOtherValuesAndAMalformedOneKeepsTheDefault) {
    testsupport::expectLog(
        nullptr,
        [] {
            ::setenv("KS_TUNABLES", "redrawDelayWithout=x,regionWorkTime=3,regionReRenderMode=20,other=1", 1);
            if (regionWorkTime.get() != 3'000'000) _exit(2);
            if (regionReRenderMode.getRenderMode() != streams::RenderMode::withBudget(20'000'000)) _exit(3);
            if (redrawDelayWithout.get() != 0) _exit(4);
            if (progressUpdateGap.get() != 500'000'000) _exit(5);
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "INFO: [app] Tunable [regionWorkTime] set to 0.003\n") != 1)
                return "regionWorkTime not logged with its new value";
            if (testsupport::occurrences(
                    log, "WARNING: [app] Tunable [redrawDelayWithout]: ignoring the value \"x\" of KS_TUNABLES\n") != 1)
                return "the malformed value not reported";
            return "";
        });
}

}  // namespace
