/*
 * Checks summary::Progress: lessAdvanced merges two states into the one further behind, and
 * progressText names each state. The cases rank not-started lowest, then unknown, then known
 * fractions by size; complete sits at the top and so leaves the other state unchanged.
 */
#include "summary/Progress.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"

namespace {

using summary::lessAdvanced;
using summary::Progress;
using summary::progressText;

struct LessCase {
    const char *name;
    Progress step;
    Progress acc;
    Progress expected;
};

// Prints only the case name, so a failing parameter is reported by it.
void PrintTo(const LessCase &c, std::ostream *os) { *os << c.name; }

class LessAdvancedTest : public ::testing::TestWithParam<LessCase> {};

TEST_P(LessAdvancedTest, KeepsTheLessAdvanced) {
    const LessCase &c = GetParam();
    EXPECT_EQ(lessAdvanced(c.step, c.acc), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LessAdvancedTest,
    ::testing::Values(LessCase{"not started wins over known", Progress::notStarted(), Progress::known(0.1),
                               Progress::notStarted()},
                      LessCase{"not started wins over complete", Progress::complete(), Progress::notStarted(),
                               Progress::notStarted()},
                      LessCase{"unknown below known", Progress::known(0.9), Progress::unknown(), Progress::unknown()},
                      LessCase{"smaller fraction", Progress::known(0.25), Progress::known(0.5), Progress::known(0.25)},
                      LessCase{"smaller fraction from acc", Progress::known(0.5), Progress::known(0.25),
                               Progress::known(0.25)},
                      LessCase{"complete is the identity", Progress::complete(), Progress::known(0.7),
                               Progress::known(0.7)},
                      LessCase{"identity on the other side", Progress::unknown(), Progress::complete(),
                               Progress::unknown()}),
    [](const auto &info) {
        // Test parameter names may hold only letters, digits and underscores, so every other
        // character of the case name becomes an underscore.
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Progress, MergedFractionsReadAsTheSmaller) {
    // Merging 0.25 with 0.5 keeps the smaller fraction, shown as known [0.25].
    EXPECT_EQ(progressText(lessAdvanced(Progress::known(0.25), Progress::known(0.5))), "known [0.25]");
}

TEST(Progress, AFractionThatIsNotANumberCannotBeOrdered) {
    // A NaN fraction cannot be compared with 0.5, so lessAdvanced fails with UnorderedFailure.
    EXPECT_THROW(lessAdvanced(Progress::known(std::nan("")), Progress::known(0.5)), foundation::UnorderedFailure);
}

TEST(Progress, Texts) {
    EXPECT_EQ(progressText(Progress::notStarted()), "not-started");
    EXPECT_EQ(progressText(Progress::unknown()), "unknown");
    EXPECT_EQ(progressText(Progress::known(0.25)), "known [0.25]");
    EXPECT_EQ(progressText(Progress::complete()), "complete");
}

}  // namespace
