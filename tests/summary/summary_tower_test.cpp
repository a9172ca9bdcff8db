/*
 * Exercises SummaryTower::make, which takes the highest-rate source as the span-1 base and builds
 * one level per requested span. A requested span is served by another source when that source sits
 * exactly at it, and otherwise by a synthetic level over the level below. The tests check the
 * resulting (span, synthetic) layout and the rates of the synthetic levels. They also check the
 * log lines make writes, its failures on rates or spans it cannot fit, and which level
 * levelForSpan picks.
 */
#include "summary/SummaryTower.h"

#include <gtest/gtest.h>

#include "foundation/Failure.h"
#include "tests/summary/TowerTestSupport.h"
#include "tests/support/StderrCapture.h"

namespace {

using summary::SourceDescription;
using summary::SummaryTower;
using towertest::FakeBuilder;
using towertest::FakeSource;
using towertest::sourceOf;
using Description = SourceDescription<streams::ColumnSource>;

// Wraps a fresh FakeSource of the given length, built at the same rate, as a description at rate.
// The length defaults to 1000.
Description described(double rate, int64_t length = 1000) {
    auto f = std::make_shared<FakeSource>();
    f->length = length;
    return Description{rate, 1, sourceOf(f, rate)};
}

// Flattens a tower to its (span, synthetic) pairs in level order, so one comparison checks the
// whole layout.
std::vector<std::pair<int64_t, bool>> levelsOf(const SummaryTower &t) {
    std::vector<std::pair<int64_t, bool>> out;
    for (const auto &l : t.levels()) out.emplace_back(l.span, l.synthetic);
    return out;
}

// Runs f and returns the message of a foundation::Failure it throws, or "no failure" when it
// returns normally. Any other exception passes on to the test.
std::string failureText(const std::function<void()> &f) {
    try {
        f();
    } catch (const foundation::Failure &e) {
        return e.message();
    }
    return "no failure";
}

TEST(SummaryTowerNew, SyntheticLevelsOverTheBaseAndTheirLogLines) {
    FakeBuilder b{1000};
    testsupport::StderrLogCapture capture;
    auto t = SummaryTower::make("t", {described(48000.0)}, {16, 256}, false, b.builder());
    std::vector<std::string> lines = capture.lines();
    // Span 1 is the base source itself, and both requested spans become synthetic levels above it.
    EXPECT_EQ(levelsOf(*t), (std::vector<std::pair<int64_t, bool>>{{1, false}, {16, true}, {256, true}}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO: [summarytower] SummaryTower[t].new: have base source at rate 48000 and 0 higher sources"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO: [summarytower] SummaryTower[t].new: identifying base source as not columnar"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO: [summarytower] SummaryTower[t].new: summaries will be: span 1, origin source; span 16, "
                        "origin synthetic; span 256, origin synthetic"),
              lines.end());
    // Each synthetic level is built over the one below it, at the rate below / k.
    EXPECT_DOUBLE_EQ(t->levels()[1].source.rate, 3000.0);
    // 48000 / 16 = 3000 for span 16, then 3000 / (256 / 16) = 187.5 for span 256.
    EXPECT_DOUBLE_EQ(t->levels()[2].source.rate, 187.5);
}

TEST(SummaryTowerNew, AFirstSpanOfOneIsTheBase) {
    FakeBuilder b{1000};
    // A requested span of 1 adds no level of its own: the base already serves it, so four spans
    // give four levels.
    auto t = SummaryTower::make("t", {described(100.0)}, {1, 4, 32, 256}, true, b.builder());
    EXPECT_EQ(levelsOf(*t), (std::vector<std::pair<int64_t, bool>>{{1, false}, {4, true}, {32, true}, {256, true}}));
    // k = 4, 8, 8.
    EXPECT_DOUBLE_EQ(t->levels()[1].source.rate, 25.0);
    EXPECT_DOUBLE_EQ(t->levels()[2].source.rate, 25.0 / 8);
    EXPECT_DOUBLE_EQ(t->levels()[3].source.rate, 25.0 / 64);
}

TEST(SummaryTowerNew, AHigherSourceOfTheRequestedSpanIsALevel) {
    FakeBuilder b{1000};
    // Given in any order: the highest rate is the base.
    Description higher = described(3000.0);
    // 48000 / 3000 = 16, so the higher source lands exactly on the first requested span and is not
    // synthetic.
    auto t = SummaryTower::make("t", {higher, described(48000.0)}, {16, 64}, false, b.builder());
    EXPECT_EQ(levelsOf(*t), (std::vector<std::pair<int64_t, bool>>{{1, false}, {16, false}, {64, true}}));
    EXPECT_DOUBLE_EQ(t->levels()[0].source.rate, 48000.0);
    EXPECT_DOUBLE_EQ(t->levels()[2].source.rate, 750.0);  // k = 4 over the source
}

TEST(SummaryTowerNew, ARateThatDoesNotDivideTheBaseRate) {
    FakeBuilder b{1000};
    testsupport::StderrLogCapture capture;
    // 7000 does not divide 48000; the logged diff of -1000 is 48000 − 7 × 7000.
    std::string failure =
        failureText([&] { SummaryTower::make("t", {described(48000.0), described(7000.0)}, {16}, false, b.builder()); });
    std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(failure, "Span");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARNING: [summarytower] SummaryTower[t].inspectSources: source has rate 7000 which does not "
                        "divide into base rate 48000 (diff = -1000)"),
              lines.end());
    // With no sources there is no base, and make fails the same way.
    EXPECT_EQ(failureText([&] { SummaryTower::make("t", {}, {16}, false, b.builder()); }), "Span");
}

TEST(SummaryTowerNew, ASpanTheLevelBelowCannotReach) {
    FakeBuilder b{1000};
    testsupport::StderrLogCapture capture;
    // A level built over span 10 can only reach a multiple of 10. 25 is not one, so make logs the
    // 20 it would generate and fails.
    std::string failure = failureText([&] { SummaryTower::make("t", {described(100.0)}, {10, 25}, false, b.builder()); });
    std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(failure, "summary span mismatch");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR: [summarytower] SummaryTower[t].new: span 25 does not match generated summary span 20"),
              lines.end());
}

// Each case adds higher sources to a base at 16384, so a rate-1024 source sits at span 16 and a
// rate-16 source at span 1024. The third case meets span 16 exactly and leaves nothing over.
TEST(SummaryTowerNew, SourcesLeftOver) {
    struct Case {
        std::vector<double> higherRates;
        std::vector<int64_t> spans;
        std::vector<std::pair<int64_t, bool>> levels;
        std::string warning;
    };
    const std::string lead = "WARNING: [summarytower] SummaryTower[t].new: Not all sources used (requested spans "
                             "don't encompass full range of sources?) - ";
    for (const Case &c : {
             // Spans 16 and 1024 with [16, 64]: the second waits past the end.
             Case{{1024.0, 16.0}, {16, 64}, {{1, false}, {16, false}, {64, true}}, lead + "1 sources left over"},
             // A span-16 source the walk passes (at 32) is left over; later levels summarise the level below.
             Case{{1024.0}, {1, 4, 32, 256}, {{1, false}, {4, true}, {32, true}, {256, true}}, lead + "1 sources left over"},
             Case{{1024.0}, {4, 16, 256}, {{1, false}, {4, true}, {16, false}, {256, true}}, ""},
         }) {
        FakeBuilder b{16384};
        std::vector<Description> sources{described(16384.0)};
        for (double r : c.higherRates) sources.push_back(described(r));
        testsupport::StderrLogCapture capture;
        auto t = SummaryTower::make("t", sources, c.spans, false, b.builder());
        std::vector<std::string> lines = capture.lines();
        EXPECT_EQ(levelsOf(*t), c.levels);
        auto warning = std::find(lines.begin(), lines.end(), c.warning);
        // An empty warning marks a case that expects none, so finding it among the lines must fail
        // there.
        EXPECT_EQ(warning != lines.end(), !c.warning.empty()) << c.warning;
        if (warning == lines.end()) continue;
        // Logged once the levels are built, just before the line that lists them.
        ASSERT_NE(warning + 1, lines.end());
        EXPECT_NE((warning + 1)->find("summaries will be: "), std::string::npos) << *(warning + 1);
    }
}

TEST(SummaryTowerNew, ASpanMismatchLogsOnlyTheError) {
    // The span-16 source is passed at 25 (left over), and 25 cannot be reached from 10.
    FakeBuilder b{1000};
    testsupport::StderrLogCapture capture;
    std::string failure = failureText(
        [&] { SummaryTower::make("t", {described(16384.0), described(1024.0)}, {10, 25}, false, b.builder()); });
    std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(failure, "summary span mismatch");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR: [summarytower] SummaryTower[t].new: span 25 does not match generated summary span 20"),
              lines.end());
    // The mismatch ends make before its leftover check, so no WARNING line appears even though a
    // source is left over.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.rfind("WARNING", 0) == 0; }));
}

TEST(SummaryTowerLevelForSpan, LargestSpanNotAboveTheRequest) {
    FakeBuilder b{100000};
    auto t = SummaryTower::make("t", {described(100.0)}, {16, 256}, false, b.builder());
    // levelForSpan returns the level with the largest span not above the request: 300 and 256 give
    // 256, and 255 falls back to 16.
    EXPECT_EQ(t->levelForSpan(300).span, 256);
    EXPECT_EQ(t->levelForSpan(256).span, 256);
    EXPECT_EQ(t->levelForSpan(255).span, 16);
    EXPECT_EQ(t->levelForSpan(1).span, 1);
    EXPECT_FALSE(t->levelForSpan(1).synthetic);
    testsupport::StderrLogCapture capture;
    // A span of 0 is below even the base's span of 1, so there is no level to return; the call
    // logs an error and fails.
    EXPECT_EQ(failureText([&] { t->levelForSpan(0); }), "no summaries available");
    std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR: [summarytower] SummaryTower[t]: No summaries available for span of 0 - we should have "
                        "at least the original data at 1 frame per summary?!"),
              lines.end());
}

}  // namespace
