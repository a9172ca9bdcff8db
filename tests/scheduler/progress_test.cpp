/*
 * Checks IdleProgress::merge, which folds one step's idle progress into an accumulator. A
 * parameterised table gives each case a step, an accumulator, and the expected merged progress and
 * activity, always passed as merge(step, acc). A separate test checks that the responses are
 * joined with the accumulator's first.
 */
#include "scheduler/Progress.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using scheduler::IdleProgress;
using scheduler::Progress;

// The name only labels the case in test output; step and acc are merge's two arguments, and
// progress and activity are the expected result.
struct MergeCase {
    const char *name;
    IdleProgress step;
    IdleProgress acc;
    Progress progress;
    std::optional<std::string> activity;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.name; }

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, ProgressAndActivity) {
    const MergeCase &c = GetParam();
    IdleProgress out = IdleProgress::merge(c.step, c.acc);
    EXPECT_EQ(out.progress, c.progress);
    EXPECT_EQ(out.activity, c.activity);
}

// An empty optional, for cases whose merged activity is absent.
const std::optional<std::string> none;
const std::string extracting = "Extracting", thinking = "Thinking", aligning = "Aligning";

// A default IdleProgress ({}) is complete with no activity, as the last case shows. The lower
// progress wins: known 0.2 against 0.3 gives 0.2, and unknown beats known. The acc's activity is
// kept whenever it has one, and the step's is used only when the acc's is empty, as in "known into
// unknown".
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTest,
    ::testing::Values(
        MergeCase{"unknown into complete", {{}, extracting, Progress::unknown()}, {}, Progress::unknown(), extracting},
        MergeCase{"unknown keeps a known acc's activity",
                  {{}, thinking, Progress::unknown()},
                  {{}, extracting, Progress::known(0.4)},
                  Progress::unknown(),
                  extracting},
        MergeCase{"known into smaller known keeps acc",
                  {{}, extracting, Progress::known(0.5)},
                  {{}, aligning, Progress::known(0.3)},
                  Progress::known(0.3),
                  extracting},
        MergeCase{"smaller known wins with acc's activity",
                  {{}, extracting, Progress::known(0.2)},
                  {{}, aligning, Progress::known(0.3)},
                  Progress::known(0.2),
                  aligning},
        MergeCase{"not-started never brings its activity",
                  {{}, thinking, Progress::notStarted()},
                  {{}, aligning, Progress::known(0.3)},
                  Progress::notStarted(),
                  aligning},
        MergeCase{"complete leaves acc", {{}, thinking, Progress::complete()}, {{}, aligning, Progress::unknown()},
                  Progress::unknown(), aligning},
        MergeCase{"known into unknown", {{}, extracting, Progress::known(0.9)}, {{}, none, Progress::unknown()},
                  Progress::unknown(), extracting},
        MergeCase{"complete and complete", {}, {}, Progress::complete(), none}));

// The acc's Success comes first, followed by the step's two responses in their own order, for
// three in all.
TEST(IdleProgress, MergeAppendsTheStepsResponsesAfterAccs) {
    namespace r = protocol::response;
    IdleProgress acc{{r::Success{}}, none, Progress::complete()};
    IdleProgress step{{r::RequestPruned{}, r::PlaybackComplete{}}, extracting, Progress::unknown()};
    IdleProgress out = IdleProgress::merge(step, acc);
    // ASSERT so the indexing below stays in range.
    ASSERT_EQ(out.responses.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<r::Success>(out.responses[0]));
    EXPECT_TRUE(std::holds_alternative<r::RequestPruned>(out.responses[1]));
    EXPECT_TRUE(std::holds_alternative<r::PlaybackComplete>(out.responses[2]));
}

}  // namespace
