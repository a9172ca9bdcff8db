/*
 * Tests the idle pass and the helpers it is built from: idleHandler over a whole state, the
 * scheduling and extraction of redraws, the throttling of progress reports, the settling of
 * uncertain durations and how the region work budget is shared. Most tests build a state with the
 * StateFixtures helpers, run one pass, then check whether it is complete, what response lines it
 * sent and which status flags it set. The log tests run code under expectLog and check the
 * captured lines and their order. Passes whose outcome depends on time take fixedClock, so a slow
 * machine cannot change the answer.
 */
#include "foundation/Clock.h"
#include "state/Idle.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace statetest;
using state::Progress;
namespace Clock = foundation::Clock;

// One millisecond in the clock's nanosecond units.
constexpr int64_t ms = Clock::nanosPerMilli;

// The time the passes below run at: a fixed clock, so that no stall of a
// loaded machine between two readings of the real clock changes a result.
constexpr int64_t passTime = 5000 * Clock::nanosPerSecond;
int64_t fixedClock() { return passTime; }

// The second argument becomes the last progress send time, so a fresh state counts as having just
// reported.
AppState fresh() { return AppState::create(std::nullopt, Clock::now()); }

// Files `ids` under the due time `due` in the pending redraw map, which the pass drains by due
// time.
AppState withRedrawDue(AppState s, int64_t due, std::vector<int64_t> ids) {
    s.status.pendingRedraws = state::inserted(std::move(s.status.pendingRedraws), due, std::move(ids));
    return s;
}

// A pass with nothing to do is complete, cleans up and summarises timing. It sends the complete
// line again on the next pass, because complete is reported however recently the last report went
// out.
TEST(IdlePass, EmptyStateIsCompleteAndReportsItEveryPass) {
    state::IdleResult first = state::idleHandler(fresh());
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(linesOf(first.responses), Lines{completeLine});
    EXPECT_TRUE(first.state.status.justCleanedUp);
    EXPECT_TRUE(first.state.status.justSummarisedTiming);

    // The second pass starts from the first pass's state, with its flags already set.
    state::IdleResult second = state::idleHandler(first.state);
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(linesOf(second.responses), Lines{completeLine});
}

TEST(IdlePass, LogLinesOfTwoCompletePasses) {
    testsupport::expectLog(
        "idle",
        [] {
            // The second pass starts from the first one's result, so it begins with justCleanedUp
            // already set.
            AppState s = state::idleHandler(fresh()).state;
            state::idleHandler(s);
        },
        [](const std::string &log) -> std::string {
            std::string order = testsupport::inOrder(
                log, {"[idle] idleHandler entering\n",
                      "[idle] performUncertainDurationFills: found 0 recordings with uncertain durations\n",
                      "[idle] idleHandler: cleaning up\n", "[idle] idleHandler: summarising timings\n",
                      "[idle] Updated state after idle handler:\n>> Status: Just created: true - Just cleaned up: true",
                      "[idle] Idle progress = complete, so sending regardless of when it was last sent\n",
                      "[idle] idleHandler entering\n"});
            if (!order.empty()) return order;
            // The second pass logs its entry but not the cleanup or the summary, so each of those
            // appears once across the two passes.
            if (testsupport::occurrences(log, "idleHandler: cleaning up") != 1) return "cleaning up logged twice";
            if (testsupport::occurrences(log, "idleHandler: summarising timings") != 1)
                return "summarising logged twice";
            return "";
        });
}

// The only redraw is not due yet and a report has just gone out, so the pass is neither complete
// nor reporting. The unknown duration is not settled in this incomplete pass.
TEST(IdlePass, ARedrawDueLaterKeepsTheLoopPollingWithoutFillsOrReport) {
    auto audio = std::make_shared<FakeAudio>(audioDescription("a.wav", state::AudioDuration::unknown()), 1000);
    AppState s = withRecording(fresh(), "a.wav", state::AudioDuration::unknown(), audio);
    // The redraw is due one hour (3600 s) after the pass time.
    s = withRedrawDue(std::move(s), passTime + 3600 * Clock::nanosPerSecond, {1});
    // The report counts as sent at the pass time itself, so the gap before the next one has not
    // elapsed.
    s.status.lastSentProgress = passTime;
    state::IdleResult r = state::idleHandler(s, fixedClock);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.responses.empty());
    EXPECT_EQ(audio->settleCalls, 0);
    // The redraw that is not yet due stays pending.
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 1);
    EXPECT_FALSE(r.state.status.justCleanedUp);
}

TEST(IdlePass, ADueRedrawIsTakenOutAndThePassIsThinking) {
    // The redraw fell due 1 ms before the pass, so the pass takes it out.
    AppState s = withRedrawDue(fresh(), passTime - ms, {4});
    s.status.lastSentProgress = 0;  // long ago: a report is due
    state::IdleResult r = state::idleHandler(s, fixedClock);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 0);
    EXPECT_EQ(linesOf(r.responses), Lines{R"({"activity":"Thinking","complete":false,"response-type":"progress"})"});
    // The report is sent, so the send time moves on from 0.
    EXPECT_GT(r.state.status.lastSentProgress, 0);
}

TEST(Redraws, ElapsedOnesAreExtractedOnceEachInDueOrder) {
    AppState s = withRedrawDue(withRedrawDue(withRedrawDue(fresh(), 100, {5, 3}), 200, {3, 7}), 300, {9});
    // Extraction at 200 takes the keys up to and including 200, which are 100 and 200. Id 3 is
    // pending at both and comes out once, in its first place, which gives 5, 3, 7.
    auto [after, ids] = state::withElapsedRedrawsExtracted(s, 200);
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 3, 7}));
    EXPECT_EQ(state::keys(after.status.pendingRedraws), std::vector<int64_t>{300});

    // At 99 nothing has fallen due yet, so all three entries remain.
    auto [unchanged, none] = state::withElapsedRedrawsExtracted(s, 99);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(state::count(unchanged.status.pendingRedraws), 3);
}

TEST(Redraws, ScheduledTwiceAtTheSameTimeIsRenderedOnce) {
    // Scheduling region 4 at 1000 twice leaves one entry holding one id.
    AppState s = state::withRedrawScheduled(state::withRedrawScheduled(fresh(), 4, 1000), 4, 1000);
    EXPECT_EQ(state::count(s.status.pendingRedraws), 1);
    auto [after, ids] = state::withElapsedRedrawsExtracted(s, 1000);
    EXPECT_EQ(ids, std::vector<int64_t>{4});
}

TEST(Progress, DueOnlyWhenTheGapHasElapsed) {
    const int64_t now = Clock::now();
    AppState s = fresh();
    // 400 ms after the last report it is too soon to send, and the state comes back with its send
    // time unchanged.
    s.status.lastSentProgress = now - 400 * ms;
    auto [early, earlyDue] = state::progressDue(s, now);
    EXPECT_FALSE(earlyDue);
    EXPECT_EQ(early.status.lastSentProgress, now - 400 * ms);

    // After 600 ms a report is due, and the send time is moved to at least now.
    s.status.lastSentProgress = now - 600 * ms;
    auto [late, lateDue] = state::progressDue(s, now);
    EXPECT_TRUE(lateDue);
    EXPECT_GE(late.status.lastSentProgress, now);
}

TEST(Progress, ResponseCarriesTheFractionOnlyWhenKnown) {
    using state::IdleProgress;
    const std::optional<std::string> act("Extracting");
    EXPECT_EQ(lineOf(*state::progressResponse(IdleProgress{{}, act, Progress::known(0.25)}, true)),
              R"({"activity":"Extracting","complete":false,"progress":0.25,"response-type":"progress"})");
    EXPECT_EQ(lineOf(*state::progressResponse(IdleProgress{{}, act, Progress::unknown()}, true)),
              R"({"activity":"Extracting","complete":false,"response-type":"progress"})");
    // When the send flag is false, a known fraction gives no response at all.
    EXPECT_FALSE(state::progressResponse(IdleProgress{{}, act, Progress::known(0.25)}, false));
    // Complete is always reported, and without a fraction.
    EXPECT_EQ(lineOf(*state::progressResponse(IdleProgress{{}, act, Progress::complete()}, false)),
              R"({"activity":"Extracting","complete":true,"response-type":"progress"})");
}

// Recording 1's fake audio has 88200 frames, which is 2 s at 44100 Hz, so settling replaces its
// uncertain 1 s with a known 2 s. Recording 2's duration is already known and stays at 3 s.
TEST(UncertainDurations, AreSettledInACompletePass) {
    auto audio = std::make_shared<FakeAudio>(audioDescription("a.wav", state::AudioDuration::unknown()), 88200);
    AppState s = withRecording(fresh(), "a.wav", state::AudioDuration::uncertain(RealTime::fromSeconds(1)), audio);
    s = withRecording(std::move(s), "b.wav", state::AudioDuration::known(RealTime::fromSeconds(3)));
    // Cleared, so the check below shows that settling marked the regions dirty again.
    s.status.regionsDirty = false;
    state::IdleResult r = state::idleHandler(s);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(audio->settleCalls, 1);
    const state::AudioDuration d = recording(r.state, 1).info.audioDescription.duration;
    EXPECT_EQ(d.kind, state::AudioDuration::Kind::Known);
    EXPECT_EQ(d.value, RealTime::fromSeconds(2));
    EXPECT_EQ(recording(r.state, 2).info.audioDescription.duration.value, RealTime::fromSeconds(3));
    EXPECT_TRUE(r.state.status.regionsDirty);

    // The duration is known now, so a second pass does not settle it again.
    state::idleHandler(r.state);
    EXPECT_EQ(audio->settleCalls, 1);
}

TEST(RegionWork, BudgetIsTheWorkTimeSharedByAllRegions) {
    AppState s = fresh();
    EXPECT_EQ(state::regionWorkBudget(40 * ms, s), 40 * ms);
    for (int64_t id = 1; id <= 3; ++id) s = withRegion(std::move(s), id, 1, state::RendererKind::Metadata, {});
    // With no regions the budget is the whole 40 ms. With three regions it is 40 ms / 3 =
    // 13,333,333 ns, and with six it is 6,666,667 ns, so the division rounds to the nearest
    // nanosecond.
    EXPECT_EQ(state::regionWorkBudget(40 * ms, s), 13'333'333);
    for (int64_t id = 4; id <= 6; ++id) s = withRegion(std::move(s), id, 1, state::RendererKind::Metadata, {});
    EXPECT_EQ(state::regionWorkBudget(40 * ms, s), 6'666'667);
}

TEST(RegionWork, OnlyRegionsOfTheCurrentModeOrOfAllModesTakePart) {
    testsupport::expectLog(
        "idle",
        [] {
            AppState s = fresh();
            s = withRegion(std::move(s), 1, 1, state::RendererKind::Metadata, {});
            s = withRegion(std::move(s), 2, 1, state::RendererKind::Waveform, {state::VisualMode::Waveform});
            s = withRegion(std::move(s), 3, 1, state::RendererKind::Stereogram, {state::VisualMode::Stereogram});
            s = withRegion(std::move(s), 4, 1, state::RendererKind::Vectrogram, {state::VisualMode::Vectrogram});
            // The state is in waveform mode, so only the metadata region (all modes) and the
            // waveform region get work. The budget is still split over all four regions, so each
            // is logged with 40 ms / 4 = 0.01 s.
            if (!state::forEachRegionWork(s, state::regionWorkBudget(40 * ms, s)).isComplete()) _exit(2);
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "performRegionWorkFor") != 2) return "not two regions worked";
            return testsupport::inOrder(log, {"[idle] performRegionWorkFor: budget = 0.01, region = 1/rec-Metadata\n",
                                              "[idle] performRegionWorkFor: budget = 0.01, region = 2/rec-Waveform\n"});
        });
}

}  // namespace
