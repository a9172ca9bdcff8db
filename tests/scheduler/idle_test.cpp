#include "foundation/Clock.h"
#include "panes/RegionWork.h"
#include "protocol/RealTimeText.h"
#include "scheduler/Idle.h"
#include "storage/FileRemovals.h"
#include "state/Arrangement.h"
#include "state/Redraws.h"
#include "state/RegionCreation.h"
#include "state/ResponseSteps.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/TempBackingFile.h"
#include "summary/Work.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/foundation/temp_dir.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace statetest;
using scheduler::Progress;
namespace Clock = foundation::Clock;

constexpr int64_t ms = Clock::nanosPerMilli;

// The time the passes below run at: a fixed clock, so that no stall of a
// loaded machine between two readings of the real clock changes a result.
constexpr int64_t passTime = 5000 * Clock::nanosPerSecond;
int64_t fixedClock() { return passTime; }

AppState fresh() { return AppState::create(state::ServerContext::make(), Clock::now()); }

AppState withRedrawDue(AppState s, int64_t due, std::vector<int64_t> ids) {
    s.status.pendingRedraws = state::inserted(std::move(s.status.pendingRedraws), due, std::move(ids));
    return s;
}

TEST(IdlePass, EmptyStateIsCompleteAndReportsItEveryPass) {
    scheduler::IdleResult first = scheduler::idleHandler(fresh(), foundation::Clock::now);
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(linesOf(first.responses), Lines{completeLine});
    EXPECT_TRUE(first.state.status.justCleanedUp);
    EXPECT_TRUE(first.state.status.justSummarisedTiming);

    scheduler::IdleResult second = scheduler::idleHandler(first.state, foundation::Clock::now);
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(linesOf(second.responses), Lines{completeLine});
}

TEST(IdlePass, LogLinesOfTwoCompletePasses) {
    testsupport::expectLog(
        "idle",
        [] {
            AppState s = scheduler::idleHandler(fresh(), foundation::Clock::now).state;
            scheduler::idleHandler(s, foundation::Clock::now);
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
            if (testsupport::occurrences(log, "idleHandler: cleaning up") != 1) return "cleaning up logged twice";
            if (testsupport::occurrences(log, "idleHandler: summarising timings") != 1)
                return "summarising logged twice";
            return "";
        });
}

TEST(IdlePass, ARedrawDueLaterKeepsTheLoopPollingWithoutFillsOrReport) {
    auto audio = std::make_shared<FakeAudio>(audioDescription("a.wav", state::AudioDuration::unknown()), 1000);
    AppState s = withRecording(fresh(), "a.wav", state::AudioDuration::unknown(), audio);
    s = withRedrawDue(std::move(s), passTime + 3600 * Clock::nanosPerSecond, {1});
    s.status.lastSentProgress = passTime;
    scheduler::IdleResult r = scheduler::idleHandler(s, fixedClock);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.responses.empty());
    EXPECT_EQ(audio->findCalls, 0);
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 1);
    EXPECT_FALSE(r.state.status.justCleanedUp);
}

// The pass reads no clock of its own: with a fixed time, whether it reports
// progress depends only on how long before that time the last report went
// (the progress gap is 500 ms), and a report notes exactly that time.
TEST(IdlePass, ProgressIsReportedByTheGapBeforeTheGivenTime) {
    const struct {
        int64_t sinceLast;
        bool reported;
    } cases[] = {{0, false}, {400 * ms, false}, {500 * ms, false}, {500 * ms + 1, true}, {3600 * 1000 * ms, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sinceLast);
        AppState s = withRedrawDue(fresh(), passTime + 3600 * Clock::nanosPerSecond, {1});
        s.status.lastSentProgress = passTime - c.sinceLast;
        const scheduler::IdleResult r = scheduler::idleHandler(s, fixedClock);
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(linesOf(r.responses),
                  c.reported ? Lines{R"({"complete":false,"response-type":"progress"})"} : Lines{});
        EXPECT_EQ(r.state.status.lastSentProgress, c.reported ? passTime : passTime - c.sinceLast);
    }
}

// The passes a waveform region's work over a five-second file takes, and the
// readings of their clock, when every reading moves the clock 10 ms: a
// pass's 40 ms end after a few readings, so the work and its drawings go on
// over many passes.
struct PassCount {
    int passes = 0;
    int64_t readings = 0;
    bool operator==(const PassCount &) const = default;
};
PassCount passesOverAWaveform() {
    testsupport::AudioTempDir dir;
    testsupport::CountingClock clock(10 * ms);
    AppState s = withSineFile(AppState::create(state::ServerContext::make(), 0), dir, "a.wav", 2, 5 * 44100, 440,
                              clock.fn());
    s = state::createModeRegions(std::move(s), state::VisualMode::Waveform, clock.fn());
    PassCount n;
    for (bool complete = false; !complete && n.passes < 100000; ++n.passes) {
        scheduler::IdleResult r = scheduler::idleHandler(std::move(s), clock.fn());
        s = std::move(r.state);
        complete = r.complete;
    }
    n.readings = clock.readings();
    s.status.context->closes->callAll();
    return n;
}

// The pass reads no clock of its own, also when regions have work: the file,
// the region's towers and its drawings all read the pass's clock, so the
// work is cut the same way on every run, into many passes.
TEST(IdlePass, RegionWorkAndDrawingsReadThePassClock) {
    const PassCount first = passesOverAWaveform();
    EXPECT_GT(first.passes, 10);
    EXPECT_GT(first.readings, 4 * first.passes);
    EXPECT_EQ(passesOverAWaveform(), first);
}

TEST(IdlePass, ADueRedrawIsTakenOutAndThePassIsThinking) {
    AppState s = withRedrawDue(fresh(), passTime - ms, {4});
    s.status.lastSentProgress = 0;  // long ago: a report is due
    scheduler::IdleResult r = scheduler::idleHandler(s, fixedClock);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 0);
    EXPECT_EQ(linesOf(r.responses), Lines{R"({"activity":"Thinking","complete":false,"response-type":"progress"})"});
    EXPECT_GT(r.state.status.lastSentProgress, 0);
}

// A clock that moves on by `clockStep` at every reading, so that the time a
// pass spends grows with what it does.
int64_t clockStep = 0;
int64_t steppedTime = passTime;
int64_t steppingClock() { return steppedTime += clockStep; }

// Four recordings, each with one metadata region (final once drawn), the
// region ids 11, 21, 31, 41 in the arrangement's order, all due at once.
AppState withFourPanesDue() {
    AppState s = fresh();
    for (int64_t r = 1; r <= 4; ++r) {
        s = withRecording(std::move(s), "take" + std::to_string(r) + ".wav");
        s = withRegion(std::move(s), 10 * r + 1, r, state::PaneKind::Metadata, {});
        s = state::withRegionInRecording(std::move(s), 10 * r + 1, r);
    }
    // Due in another order than the arrangement's.
    return withRedrawDue(withRedrawDue(s, passTime - 2 * ms, {41, 21}), passTime - ms, {31, 11});
}

// The ids of the regions the responses draw, in order.
std::vector<int64_t> drawnIn(const std::vector<state::Response> &responses) {
    std::vector<int64_t> ids;
    for (const state::Response &r : responses)
        if (const auto *regions = std::get_if<protocol::response::Regions>(&r))
            for (const auto &view : regions->regions) ids.push_back(std::stoll(view.regionId));
    return ids;
}

TEST(IdlePass, DueRedrawsAreDrawnWhileTheBudgetLastsAndTheRestInTheNextPasses) {
    // The pass's budget is 40 ms. With no time passing every due pane is
    // drawn in one pass; when each reading of the clock takes longer than
    // the budget, one a pass; in between, a few a pass. Always in the
    // arrangement's order, each once.
    const struct {
        int64_t step;
        std::vector<size_t> perPass;
    } cases[] = {{0, {4}}, {15 * ms, {2, 2}}, {50 * ms, {1, 1, 1, 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        clockStep = c.step;
        steppedTime = passTime;
        AppState s = withFourPanesDue();
        std::vector<int64_t> order;
        std::vector<size_t> perPass;
        for (int pass = 0; pass < 10 && state::count(s.status.pendingRedraws) > 0; ++pass) {
            scheduler::IdleResult r = scheduler::idleHandler(std::move(s), steppingClock);
            const std::vector<int64_t> drawn = drawnIn(r.responses);
            perPass.push_back(drawn.size());
            order.insert(order.end(), drawn.begin(), drawn.end());
            s = std::move(r.state);
        }
        EXPECT_EQ(perPass, c.perPass);
        EXPECT_EQ(order, (std::vector<int64_t>{11, 21, 31, 41}));
    }
    clockStep = 0;
}

TEST(IdlePass, APaneDueAgainWaitsForThoseStillWaiting) {
    // One pane a pass; the first one drawn falls due again (as a drawing
    // that is not final does) before the others have had their turn.
    clockStep = 50 * ms;
    steppedTime = passTime;
    scheduler::IdleResult first = scheduler::idleHandler(withFourPanesDue(), steppingClock);
    EXPECT_EQ(drawnIn(first.responses), std::vector<int64_t>{11});
    AppState s = withRedrawDue(std::move(first.state), passTime, {11});
    std::vector<int64_t> order;
    for (int pass = 0; pass < 4; ++pass) {
        scheduler::IdleResult r = scheduler::idleHandler(std::move(s), steppingClock);
        EXPECT_FALSE(r.complete);
        const std::vector<int64_t> drawn = drawnIn(r.responses);
        order.insert(order.end(), drawn.begin(), drawn.end());
        s = std::move(r.state);
    }
    EXPECT_EQ(order, (std::vector<int64_t>{21, 31, 41, 11}));
    EXPECT_EQ(state::count(s.status.pendingRedraws), 0);
    clockStep = 0;
}

// The last drawing of each region among the responses, as its line.
std::map<int64_t, std::string> lastDrawings(const std::vector<state::Response> &responses,
                                            std::map<int64_t, std::string> into = {}) {
    for (const state::Response &r : responses)
        if (const auto *regions = std::get_if<protocol::response::Regions>(&r))
            for (const auto &view : regions->regions)
                into[std::stoll(view.regionId)] = lineOf(state::Response{protocol::response::Regions{{view}}});
    return into;
}

TEST(IdlePass, ARefreshWithADrawingTimeLeavesTheOtherPanesToThePasses) {
    // A refresh with a drawing time draws until it has passed, one pane at
    // least (none with a time of 0), however many panes there are; the
    // others fall due at once and the passes draw them in the arrangement's
    // order, each as the answer would have.
    struct Case {
        int64_t panes;
        int64_t drawFor;
    };
    for (const Case c : {Case{4, 1}, Case{8, 1}, Case{4, 0}, Case{8, 0}}) {
        SCOPED_TRACE(testing::Message() << c.panes << " panes, drawing time " << c.drawFor);
        AppState s = fresh();
        for (int64_t r = 1; r <= c.panes; ++r) {
            s = withRecording(std::move(s), "take" + std::to_string(r) + ".wav");
            s = withRegion(std::move(s), 10 * r + 1, r, state::PaneKind::Metadata, {});
            s = state::withRegionInRecording(std::move(s), 10 * r + 1, r);
        }
        s.status.regionsDirty = true;
        const state::steps::RefreshRegions refresh{streams::RenderMode::nonBlocking(), c.drawFor};
        const state::steps::RefreshRegions everyPane{streams::RenderMode::nonBlocking()};
        const state::StepResult whole = state::applyStep(s, everyPane, fixedClock);
        ASSERT_EQ(drawnIn(whole.responses).size(), size_t(c.panes));
        EXPECT_EQ(state::count(whole.state.status.pendingRedraws), 0);

        clockStep = 50 * ms;
        steppedTime = passTime;
        const state::StepResult answer = state::applyStep(s, refresh, steppingClock);
        const std::vector<int64_t> answered = drawnIn(answer.responses);
        EXPECT_EQ(answered, c.drawFor == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{10 * c.panes + 1});
        std::map<int64_t, std::string> drawings = lastDrawings(answer.responses);
        AppState after = answer.state;
        const int64_t left = c.panes - int64_t(answered.size());
        EXPECT_EQ(state::dueRedraws(after, steppedTime).size(), size_t(left));
        std::vector<int64_t> passOrder;
        for (int pass = 0; pass < 2 * c.panes && state::count(after.status.pendingRedraws) > 0; ++pass) {
            scheduler::IdleResult r = scheduler::idleHandler(std::move(after), steppingClock);
            const std::vector<int64_t> drawn = drawnIn(r.responses);
            EXPECT_LE(drawn.size(), 1u);
            passOrder.insert(passOrder.end(), drawn.begin(), drawn.end());
            drawings = lastDrawings(r.responses, std::move(drawings));
            after = std::move(r.state);
        }
        clockStep = 0;
        EXPECT_EQ(drawings, lastDrawings(whole.responses));
        std::vector<int64_t> arranged = state::arrangementOrder(after);
        std::erase_if(arranged, [&](int64_t id) { return std::count(answered.begin(), answered.end(), id) > 0; });
        EXPECT_EQ(passOrder, arranged);
    }
}

TEST(Progress, DueOnlyWhenTheGapHasElapsed) {
    const int64_t now = Clock::now();
    AppState s = fresh();
    s.status.lastSentProgress = now - 400 * ms;
    auto [early, earlyDue] = scheduler::progressDue(s, now);
    EXPECT_FALSE(earlyDue);
    EXPECT_EQ(early.status.lastSentProgress, now - 400 * ms);

    s.status.lastSentProgress = now - 600 * ms;
    auto [late, lateDue] = scheduler::progressDue(s, now);
    EXPECT_TRUE(lateDue);
    EXPECT_EQ(late.status.lastSentProgress, now);
}

TEST(Progress, ResponseCarriesTheFractionOnlyWhenKnown) {
    using scheduler::IdleProgress;
    const std::optional<std::string> act("Extracting");
    EXPECT_EQ(lineOf(*scheduler::progressResponse(IdleProgress{{}, act, Progress::known(0.25)}, true)),
              R"({"activity":"Extracting","complete":false,"progress":0.25,"response-type":"progress"})");
    EXPECT_EQ(lineOf(*scheduler::progressResponse(IdleProgress{{}, act, Progress::unknown()}, true)),
              R"({"activity":"Extracting","complete":false,"response-type":"progress"})");
    EXPECT_FALSE(scheduler::progressResponse(IdleProgress{{}, act, Progress::known(0.25)}, false));
    // Complete is always reported, and without a fraction.
    EXPECT_EQ(lineOf(*scheduler::progressResponse(IdleProgress{{}, act, Progress::complete()}, false)),
              R"({"activity":"Extracting","complete":true,"response-type":"progress"})");
}

TEST(UncertainDurations, AreFoundInACompletePass) {
    auto audio = std::make_shared<FakeAudio>(audioDescription("a.wav", state::AudioDuration::unknown()), 88200);
    AppState s = withRecording(fresh(), "a.wav", state::AudioDuration::uncertain(RealTime::fromSeconds(1)), audio);
    s = withRecording(std::move(s), "b.wav", state::AudioDuration::known(RealTime::fromSeconds(3)));
    s.status.regionsDirty = false;
    scheduler::IdleResult r = scheduler::idleHandler(s, foundation::Clock::now);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(audio->findCalls, 1);
    const state::AudioDuration d = recording(r.state, 1).info.audioDescription.duration;
    EXPECT_EQ(d.kind, state::AudioDuration::Kind::Known);
    EXPECT_EQ(d.value, RealTime::fromSeconds(2));
    EXPECT_EQ(recording(r.state, 2).info.audioDescription.duration.value, RealTime::fromSeconds(3));
    EXPECT_TRUE(r.state.status.regionsDirty);

    scheduler::idleHandler(r.state, foundation::Clock::now);
    EXPECT_EQ(audio->findCalls, 1);
}

// Once a length is found, the extent the next arrangement carries is the
// longest recording's as found: lower than the estimate when the file was
// cut short, higher when it runs past it.
TEST(UncertainDurations, TheFoundLengthGivesTheExtent) {
    struct Case {
        double estimate;  // of a.mp3, found to last 2 s
        std::optional<double> other;
        double extent;
    };
    const Case cases[] = {{5, 3, 3}, {5, std::nullopt, 2}, {1, 0.5, 2}, {1, 3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.estimate);
        auto audio = std::make_shared<FakeAudio>(audioDescription("a.mp3", state::AudioDuration::unknown()), 88200);
        AppState s =
            withRecording(fresh(), "a.mp3", state::AudioDuration::uncertain(RealTime::fromSeconds(c.estimate)), audio);
        if (c.other) s = withRecording(std::move(s), "b.wav", state::AudioDuration::known(RealTime::fromSeconds(*c.other)));
        // As the loads left it: the longest length reported at the time.
        s.presentation.durationHint = RealTime::fromSeconds(std::max(c.estimate, c.other.value_or(0)));
        s.status.regionsDirty = false;
        const scheduler::IdleResult r = scheduler::idleHandler(s, foundation::Clock::now);
        ASSERT_EQ(audio->findCalls, 1);
        EXPECT_EQ(r.state.presentation.durationHint, std::optional<RealTime>(RealTime::fromSeconds(c.extent)));
        const std::vector<state::Response> arrangement = state::arrangementResponses(r.state);
        ASSERT_EQ(arrangement.size(), 1u);
        EXPECT_NE(lineOf(arrangement[0]).find(R"("extent":")" + protocol::realTimeToJsonText(RealTime::fromSeconds(c.extent)) + "\""),
                  std::string::npos)
            << lineOf(arrangement[0]);
    }
}

// The pass that finds a length other than the one shown sends, after its
// progress line and without a request, the arrangement with the found
// extent and the recording's caption drawn again with that length; a length
// found as shown sends nothing more.
TEST(UncertainDurations, ALengthFoundOtherThanShownIsSentWithoutARequest) {
    struct Case {
        state::AudioDuration shown;  // of a.mp3, found to last 2 s
        bool sent;
    };
    const Case cases[] = {
        {state::AudioDuration::uncertain(RealTime::fromSeconds(5)), true},
        {state::AudioDuration::unknown(), true},
        {state::AudioDuration::uncertain(RealTime::fromSeconds(2)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shown.kind) * 100 + c.shown.value.toSeconds());
        auto audio = std::make_shared<FakeAudio>(audioDescription("a.mp3", state::AudioDuration::unknown()), 88200);
        AppState s = withRecording(fresh(), "a.mp3", c.shown, audio);
        s = state::createCompanionRegions(std::move(s));
        s.presentation.durationHint = state::longestDuration(s.recordings);
        s.status.regionsDirty = false;
        const scheduler::IdleResult r = scheduler::idleHandler(s, fixedClock);
        ASSERT_EQ(audio->findCalls, 1);
        ASSERT_TRUE(r.complete);
        const Lines lines = linesOf(r.responses);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), completeLine);
        if (!c.sent) {
            EXPECT_EQ(lines.size(), 1u);
            continue;
        }
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[1].find(R"("extent":")" + protocol::realTimeToJsonText(RealTime::fromSeconds(2)) + "\""),
                  std::string::npos)
            << lines[1];
        const auto *drawn = std::get_if<protocol::response::Regions>(&r.responses[2]);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(drawn->regions.size(), 1u);
        EXPECT_EQ(drawn->regions[0].regionId, "1/1/a.mp3-metadata");
        ASSERT_TRUE(drawn->regions[0].pane);
        EXPECT_NE(std::get<protocol::SvgPane>(*drawn->regions[0].pane).text.find(">2 ch \xC2\xB7 44.1 kHz \xC2\xB7 2.0 s<"),
                  std::string::npos);
        // The caption is drawn whole: no redraw keeps the loop polling.
        EXPECT_EQ(state::count(r.state.status.pendingRedraws), 0);
    }
}

// Audio whose length takes `steps` calls to be known.
class SteppedAudio : public state::RecordingAudio {
public:
    SteppedAudio(int steps, int64_t frames) : steps_(steps), frames_(frames) {}
    state::AudioDescription description() const override { return {}; }
    std::optional<int64_t> findFrameCountWithin(int64_t budget, const foundation::ClockFn &) override {
        budgets.push_back(budget);
        if (static_cast<int>(budgets.size()) < steps_) return std::nullopt;
        return frames_;
    }
    std::vector<int64_t> budgets;

private:
    int steps_;
    int64_t frames_;
};

TEST(UncertainDurations, AnUnfinishedFillEndsThePassLoading) {
    auto audio = std::make_shared<SteppedAudio>(2, 44100);
    AppState s = withRecording(fresh(), "a.mp3", state::AudioDuration::uncertain(RealTime::fromSeconds(1)), audio);
    s.status.regionsDirty = false;
    s.status.lastSentProgress = 0;  // a report is due
    scheduler::IdleResult first = scheduler::idleHandler(s, fixedClock);
    EXPECT_FALSE(first.complete);
    EXPECT_EQ(linesOf(first.responses), Lines{R"({"activity":"Loading","complete":false,"response-type":"progress"})"});
    EXPECT_EQ(recording(first.state, 1).info.audioDescription.duration.kind, state::AudioDuration::Kind::Uncertain);
    EXPECT_FALSE(first.state.status.regionsDirty);
    EXPECT_FALSE(first.state.status.justCleanedUp);

    scheduler::IdleResult second = scheduler::idleHandler(first.state, fixedClock);
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(recording(second.state, 1).info.audioDescription.duration.value, RealTime::fromSeconds(1));
    EXPECT_TRUE(second.state.status.regionsDirty);
    EXPECT_EQ(audio->budgets, (std::vector<int64_t>{40 * ms, 40 * ms}));
}

// A region whose work is not complete: its tower is not started, or one
// read finishes its columns.
AppState withWorkingRegion(AppState s, int64_t id, state::PaneKind kind,
                           std::vector<state::VisualMode> modes = {state::VisualMode::Waveform}) {
    s = withRegion(std::move(s), id, 1, kind, std::move(modes));
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [](int64_t start, const streams::RenderMode &) {
                                          return summary::WorkRead{start, 0, true};
                                      }};
    state::Region g = *state::lookup(s.regions, id);
    g.work = std::make_shared<panes::RegionWork>(std::visit(
        [&](auto p) -> panes::Pane {
            if constexpr (requires { p.towers; }) p.towers = {summary::TowerWork{}};
            if constexpr (requires { p.tower; }) p.tower = summary::TowerWork{};
            if constexpr (requires { p.columns; }) p.columns = columns;
            return p;
        },
        panetest::emptyPane(kind)));
    s.regions = state::inserted(std::move(s.regions), id, g);
    return s;
}

TEST(RegionWork, BudgetIsTheWorkTimeSharedByTheShownRegionsWithWork) {
    using K = state::PaneKind;
    AppState s = fresh();
    EXPECT_EQ(scheduler::regionWorkBudget(40 * ms, s), 40 * ms);
    for (int64_t id = 1; id <= 3; ++id) s = withWorkingRegion(std::move(s), id, K::Waveform);
    EXPECT_EQ(scheduler::regionWorkBudget(40 * ms, s), 13'333'333);
    // Kinds without idle work take no share, even with towers.
    s = withWorkingRegion(std::move(s), 4, K::MelodicRangeSpectrogram);
    s = withWorkingRegion(std::move(s), 5, K::Metadata, {});
    EXPECT_EQ(scheduler::regionWorkBudget(40 * ms, s), 13'333'333);
    for (int64_t id = 6; id <= 8; ++id) s = withWorkingRegion(std::move(s), id, K::PitchTrack);
    EXPECT_EQ(scheduler::regionWorkBudget(40 * ms, s), 6'666'667);
}

TEST(RegionWork, RegionsOfAnotherModeOrWithCompleteWorkTakeNoShare) {
    using K = state::PaneKind;
    AppState s = fresh();
    s = withWorkingRegion(std::move(s), 1, K::Waveform);
    s = withWorkingRegion(std::move(s), 2, K::Vectrogram);
    s = withWorkingRegion(std::move(s), 3, K::Stereogram, {state::VisualMode::Stereogram});
    s = withWorkingRegion(std::move(s), 4, K::Stereogram, {state::VisualMode::Stereogram});
    EXPECT_EQ(scheduler::regionWorkBudget(40 * ms, s), 20 * ms);
    // A waveform whose towers are all complete has no work left.
    std::get<panes::WaveformPane>(state::lookup(s.regions, 1)->work->pane()).towers.front().status->progress =
        Progress::complete();
    EXPECT_EQ(scheduler::regionWorkBudget(40 * ms, s), 40 * ms);
}

TEST(RegionWork, OnlyRegionsOfTheCurrentModeOrOfAllModesTakePart) {
    testsupport::expectLog(
        "idle",
        [] {
            using K = state::PaneKind;
            AppState s = fresh();
            s = withRegion(std::move(s), 1, 1, K::Metadata, {});
            for (int64_t id = 2; id <= 5; ++id) s = withWorkingRegion(std::move(s), id, K::PitchTrack);
            s = withWorkingRegion(std::move(s), 6, K::Stereogram, {state::VisualMode::Stereogram});
            s = withWorkingRegion(std::move(s), 7, K::Vectrogram, {state::VisualMode::Vectrogram});
            std::vector<state::Response> errors;
            if (!scheduler::forEachRegionWork(s, scheduler::regionWorkBudget(40 * ms, s), foundation::Clock::now,
                                              errors)
                     .isComplete())
                _exit(2);
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "performRegionWorkFor") != 5) return "not five regions worked";
            return testsupport::inOrder(log, {"[idle] performRegionWorkFor: budget = 0.01, region = 1/rec-Metadata\n",
                                              "[idle] performRegionWorkFor: budget = 0.01, region = 2/rec-Pitch Track\n",
                                              "[idle] performRegionWorkFor: budget = 0.01, region = 5/rec-Pitch Track\n"});
        });
}

}  // namespace

namespace {

// A clock that moves on 15 ms each time it is read.
int64_t tickingNow = 0;
int64_t tickingClock() { return tickingNow += 15 * ms; }

// Where a removal list keeps a file of dir while it removes it.
std::string whileRemoved(const foundation_test::TempDir &dir, const std::string &name) {
    return dir.path().string() + "/" + storage::TempBackingFileFn::removalFolderName(storage::ownStamp(), 0) + "/" + name;
}

}  // namespace

TEST(IdlePass, FilesLetGoAreRemovedAStepAtATimeAfterTheWorkIsComplete) {
    foundation_test::TempDir dir;
    constexpr int64_t chunk = 4096;
    auto removals = std::make_shared<storage::FileRemovals>(chunk, std::weak_ptr<storage::FileCloseCallbacks>{},
                                                           storage_test::unstartable());
    const std::string p = dir.path().string() + "/leaving";
    std::ofstream(p, std::ios::binary) << std::string(100 * chunk, 'x');
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    removals->add({p, 100 * chunk, st.st_dev, st.st_ino});
    AppState s = AppState::create(
        state::ServerContext::make(storage::TempFolder(dir.path().string()).withRemovals(removals)), 0);

    scheduler::IdleResult r = scheduler::idleHandler(s, tickingClock);
    // The work is complete and said so once; the file is only shorter.
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.removalsLeft);
    EXPECT_EQ(linesOf(r.responses), Lines{completeLine});
    const int64_t after = static_cast<int64_t>(std::filesystem::file_size(whileRemoved(dir, "leaving")));
    EXPECT_LT(after, 100 * chunk);
    EXPECT_GT(after, 90 * chunk);

    int steps = 0;
    while (!scheduler::removeLeavingFiles(r.state, tickingClock)) ++steps;
    EXPECT_GT(steps, 10);
    EXPECT_FALSE(std::filesystem::exists(whileRemoved(dir, "leaving")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(scheduler::idleHandler(r.state, tickingClock).removalsLeft);
}

namespace {

// A pitch-track region on view whose columns never finish; each read of
// the idle work is counted.
AppState withCountedRegion(AppState s, int64_t id, std::shared_ptr<int> reads) {
    s = withRegion(std::move(s), id, 1, state::PaneKind::PitchTrack, {state::VisualMode::Waveform});
    state::Region g = *state::lookup(s.regions, id);
    auto pane = std::get<panes::PitchTrackPane>(panetest::emptyPane(state::PaneKind::PitchTrack));
    pane.columns = summary::ColumnWork{summary::ColumnWork::Kind::PitchTrack,
                                       [reads](int64_t start, const streams::RenderMode &) {
                                           ++*reads;
                                           return summary::WorkRead{start, 1, false};
                                       }};
    g.work = std::make_shared<panes::RegionWork>(panes::Pane(pane));
    s.regions = state::inserted(std::move(s.regions), id, g);
    return s;
}

int64_t sizeOf(const std::string &path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

// A state on `dir` whose removal list, `removals`, holds a file of 100
// chunks ("leaving"), over a limit of hidden files of 20 chunks, and whose
// region 7 on view counts its reads in `reads` (none: no region).
AppState withLongRemovalList(const foundation_test::TempDir &dir, const std::shared_ptr<storage::FileRemovals> &removals,
                             int64_t chunk, std::shared_ptr<int> reads) {
    const std::string leaving = dir.path().string() + "/leaving";
    std::ofstream(leaving, std::ios::binary) << std::string(100 * chunk, 'x');
    struct stat st;
    EXPECT_EQ(::stat(leaving.c_str(), &st), 0);
    removals->add({leaving, 100 * chunk, st.st_dev, st.st_ino});
    AppState s = AppState::create(
        state::ServerContext::make(storage::TempFolder(dir.path().string()).withRemovals(removals)), 0);
    s.status.hiddenFilesLimit = 20 * chunk;
    return reads ? withCountedRegion(std::move(s), 7, std::move(reads)) : s;
}

}  // namespace

TEST(IdlePass, ALongRemovalListTakesTheRegionWorkTimeUntilItIsUnderTheLimit) {
    // 100 chunks to remove, a limit of 20. Each reading of the clock takes
    // 15 ms, so a removal step of 20 ms cuts two chunks and one of the
    // region work's 40 ms three. While the list is over the limit the
    // region on view does no work and the pass removes five chunks; then
    // the region works again and the pass removes two.
    foundation_test::TempDir dir;
    constexpr int64_t chunk = 4096;
    auto removals = std::make_shared<storage::FileRemovals>(chunk, std::weak_ptr<storage::FileCloseCallbacks>{},
                                                           storage_test::unstartable());
    const std::string onView = dir.path().string() + "/on-view";
    std::ofstream(onView, std::ios::binary) << std::string(10 * chunk, 'y');
    auto reads = std::make_shared<int>(0);
    AppState s = withLongRemovalList(dir, removals, chunk, reads);

    std::vector<int64_t> cut;
    std::vector<int> worked;
    const std::string held = whileRemoved(dir, "leaving");
    for (int pass = 0; pass < 18; ++pass) {
        const int64_t before = sizeOf(held);
        const int readsBefore = *reads;
        scheduler::IdleResult r = scheduler::idleHandler(std::move(s), tickingClock);
        EXPECT_FALSE(r.complete);
        EXPECT_TRUE(r.removalsLeft);
        cut.push_back((before - sizeOf(held)) / chunk);
        worked.push_back(*reads - readsBefore);
        s = std::move(r.state);
    }
    std::vector<int64_t> expectedCut(16, 5);
    expectedCut.insert(expectedCut.end(), {2, 2});
    std::vector<int> expectedWork(16, 0);
    expectedWork.insert(expectedWork.end(), {1, 1});
    EXPECT_EQ(cut, expectedCut);
    EXPECT_EQ(worked, expectedWork);
    EXPECT_EQ(sizeOf(onView), 10 * chunk);
}

// A holder of the removal list's files that does not end (a process stopped
// with SIGSTOP; here a program that holds them until a marker goes) holds
// the regions on view back only a while, the disk having room: once every
// file is handed over and the processes have been freeing them for
// freeingWait, the view works again while the holder still holds them.
TEST(IdlePass, AHolderThatDoesNotEndHoldsTheViewBackOnlyAWhile) {
    foundation_test::TempDir dir;
    constexpr int64_t chunk = 4096;
    const std::string marker = dir.path().string() + "/stopped";
    std::ofstream(marker) << "";
    const std::string holder = dir.path().string() + "/holder";
    std::ofstream(holder) << "#!/bin/sh\nwhile [ -e '" + marker + "' ]; do sleep 0.05; done\nexec cat\n";
    std::filesystem::permissions(holder, std::filesystem::perms::owner_all);
    auto removals = std::make_shared<storage::FileRemovals>(chunk, std::weak_ptr<storage::FileCloseCallbacks>{},
                                                           storage::ClosingPrograms{holder, "/bin/sh"});
    auto reads = std::make_shared<int>(0);
    AppState s = withLongRemovalList(dir, removals, chunk, reads);

    // A pass a second.
    auto now = std::make_shared<int64_t>(0);
    const foundation::ClockFn clock = [now] { return *now; };
    std::vector<int> worked;
    for (int pass = 0; pass < 20; ++pass) {
        *now = pass * int64_t{1'000'000'000};
        const int readsBefore = *reads;
        scheduler::IdleResult r = scheduler::idleHandler(std::move(s), clock);
        worked.push_back(*reads - readsBefore);
        s = std::move(r.state);
    }
    EXPECT_TRUE(removals->empty()) << "every file handed over";
    EXPECT_TRUE(removals->freeingElsewhere()) << "and still held";
    // The first pass hands the file over; from the next one the view waits
    // for its holder ten seconds.
    std::vector<int> expected(11, 0);
    expected.insert(expected.end(), 9, 1);
    EXPECT_EQ(worked, expected);

    std::filesystem::remove(marker);
    for (int i = 0; i < 250 && !removals->done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        removals->lookAtClosers();
        removals->step(scheduler::removalStepTime, foundation::Clock::now);
    }
    EXPECT_TRUE(removals->done());
}

TEST(IdlePass, ALongRemovalListWithNothingToWorkOnLeavesThePassComplete) {
    // With no region work to hold back, the list over the limit changes
    // nothing: the work is complete and the pass's one removal step runs.
    foundation_test::TempDir dir;
    constexpr int64_t chunk = 4096;
    auto removals = std::make_shared<storage::FileRemovals>(chunk, std::weak_ptr<storage::FileCloseCallbacks>{},
                                                           storage_test::unstartable());
    AppState s = withLongRemovalList(dir, removals, chunk, nullptr);

    scheduler::IdleResult r = scheduler::idleHandler(std::move(s), tickingClock);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(linesOf(r.responses), Lines{completeLine});
    EXPECT_EQ(sizeOf(whileRemoved(dir, "leaving")), 98 * chunk);
}
