// A failure inside one recording's idle work (a step that raises: a full
// disk, no descriptor left) is answered with one error response and costs
// only that work: the pass goes on, the work counts as finished and is never
// tried again.
#include "foundation/Failure.h"
#include "panes/RegionWork.h"
#include "scheduler/AnalysisSteps.h"
#include "scheduler/Idle.h"
#include "state/RegionCreation.h"
#include "state/Regions.h"
#include "state/StateOps.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/CountingClock.h"
#include "storage/Room.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

using namespace statetest;

int64_t zeroClock() { return 0; }

enum class Phase { Salient, Tuning, Alignment };

// Analyses that finish at once, except the one phase that fails with "No
// space left on device"; pending as in the server.
class FailingAnalyses : public scheduler::AnalysisWork {
public:
    explicit FailingAnalyses(Phase failing, int failures = INT_MAX) : failing_(failing), failures_(failures) {}
    mutable int calls = 0;  // of the failing phase

    bool salientPending(const AppState &s, int64_t id) const override {
        return scheduler::AnalysisSteps::salientPending(s, id);
    }
    bool tuningPending(const AppState &s, int64_t id) const override {
        return scheduler::AnalysisSteps::tuningPending(s, id);
    }
    bool alignmentPending(const AppState &s, int64_t id) const override {
        return scheduler::AnalysisSteps::alignmentPending(s, id);
    }
    AppState salientStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        fail(Phase::Salient);
        return with(std::move(s), id, [](state::RecordingInfo &i) { i.salientMoments.emplace(); });
    }
    AppState tuningStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        fail(Phase::Tuning);
        return with(std::move(s), id, [](state::RecordingInfo &i) { i.tuning = 440.0; });
    }
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t id, int64_t,
                                            const foundation::ClockFn &) const override {
        fail(Phase::Alignment);
        return {with(std::move(s), id, [](state::RecordingInfo &i) { i.alignment = state::AlignmentResult{}; }), true};
    }

private:
    void fail(Phase p) const {
        if (p != failing_) return;
        ++calls;
        if (calls <= failures_) throw foundation::SysErr(ENOSPC, "write");
    }
    template <class F>
    static AppState with(AppState s, int64_t id, F f) {
        return state::withRecordingChanged(std::move(s), id, [&](state::Recording &r) { f(r.info); });
    }
    Phase failing_;
    int failures_;
};

// A context whose folder has the free bytes `*free` says.
std::shared_ptr<state::ServerContext> contextWithFreeBytes(std::shared_ptr<int64_t> free) {
    return state::ServerContext::make(
        storage::TempFolder().withFreeBytes([free] { return std::optional<int64_t>(*free); }));
}

int errorsIn(const Lines &lines, const std::string &text) {
    int n = 0;
    for (const std::string &l : lines)
        if (l.find("\"response-type\":\"error\"") != std::string::npos && l.find(text) != std::string::npos) ++n;
    return n;
}

struct FailureCase {
    Phase phase;
    const char *text;  // the error names the work, the recording and the reason
};

class FailedAnalysis : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedAnalysis, IsAnsweredOnceAndNotRetried) {
    FailingAnalyses work(GetParam().phase);
    // The folder's room stays as it was (a full disk is not tried again
    // while it has no more room).
    const AppState loaded = loadedWithReference({"ref.wav", "a.wav"}, contextWithFreeBytes(std::make_shared<int64_t>(0)));
    scheduler::IdleResult first = scheduler::idleHandler(loaded, zeroClock, work);
    const Lines lines = linesOf(first.responses);
    EXPECT_EQ(errorsIn(lines, GetParam().text), 1) << testing::PrintToString(lines);
    EXPECT_EQ(errorsIn(lines, "No space left on device"), 1);
    // The other phases went on in the same pass; nothing is left to do.
    EXPECT_TRUE(first.complete);
    scheduler::IdleResult second = scheduler::idleHandler(first.state, zeroClock, work);
    EXPECT_EQ(work.calls, 1);
    EXPECT_EQ(errorsIn(linesOf(second.responses), "failed"), 0);
    EXPECT_TRUE(second.complete);
    if (GetParam().phase == Phase::Alignment) {
        EXPECT_FALSE(recording(second.state, 2).info.alignment);
    }
}

// The reference's salient moments or tuning that failed for lack of room
// are done again once the folder has more room than it had and the
// recording is the reference: not while the room is the same, nor while
// another reference (here none) is set, and once, from the start, when
// the reference is set again.
TEST_P(FailedAnalysis, ForLackOfRoomIsDoneAgainOnceTheFolderHasMoreRoomWhileItIsTheReference) {
    if (GetParam().phase == Phase::Alignment) GTEST_SKIP() << "an alignment is done again by its next reference";
    FailingAnalyses work(GetParam().phase, 1);
    auto free = std::make_shared<int64_t>(1000);
    testsupport::CountingClock clock(storage::Room::testInterval);
    scheduler::IdleResult pass =
        scheduler::idleHandler(loadedWithReference({"ref.wav", "a.wav"}, contextWithFreeBytes(free)), clock.fn(), work);
    EXPECT_EQ(errorsIn(linesOf(pass.responses), GetParam().text), 1);
    EXPECT_TRUE(pass.complete);
    EXPECT_TRUE(pass.waitingForRoom);
    const state::RecordingInfo failed = recording(pass.state, 1).info;
    const std::optional<storage::NoRoom> &noRoom =
        GetParam().phase == Phase::Salient ? failed.salientNoRoom : failed.tuningNoRoom;
    ASSERT_TRUE(noRoom);
    EXPECT_EQ(noRoom->room, 1000);
    EXPECT_NE(noRoom->reason.find("No space left on device [nospc]"), std::string::npos) << noRoom->reason;

    pass = scheduler::idleHandler(pass.state, clock.fn(), work);
    EXPECT_EQ(work.calls, 1) << "the same room";
    AppState s = pass.state;
    const std::optional<state::AlignmentReference> reference = s.presentation.alignmentReference;
    s.presentation.alignmentReference.reset();
    *free = 1001 + storage::Room::slack(1000);
    pass = scheduler::idleHandler(s, clock.fn(), work);
    EXPECT_EQ(work.calls, 1) << "not the reference";
    EXPECT_FALSE(pass.waitingForRoom);
    s = pass.state;
    s.presentation.alignmentReference = reference;
    pass = scheduler::idleHandler(s, clock.fn(), work);
    EXPECT_EQ(work.calls, 2);
    EXPECT_EQ(errorsIn(linesOf(pass.responses), "failed"), 0);
    EXPECT_FALSE(pass.waitingForRoom);
    const state::RecordingInfo redone = recording(pass.state, 1).info;
    if (GetParam().phase == Phase::Salient)
        EXPECT_TRUE(redone.salientMoments && !redone.salientNoRoom);
    else
        EXPECT_TRUE(redone.tuning == 440.0 && !redone.tuningNoRoom);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedAnalysis,
                         ::testing::Values(FailureCase{Phase::Salient, R"(Salient moments of recording \"1/ref.wav\")"},
                                           FailureCase{Phase::Tuning, R"(Tuning estimation of recording \"1/ref.wav\")"},
                                           FailureCase{Phase::Alignment, R"(Alignment of recording \"2/a.wav\")"}));

// A region whose analysis fails is finished where it stopped: its pane is
// final, the walk reports complete, and its work is not read again.
TEST(FailedRegionWork, IsAnsweredOnceAndTheRegionHasNoMoreWork) {
    AppState s = withRecording(AppState::create(state::ServerContext::make(), 0), "a.wav");
    s = withRegion(std::move(s), 1, 1, state::PaneKind::PitchTrack);
    int reads = 0;
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [&reads](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          ++reads;
                                          throw foundation::SysErr(EMFILE, "open");
                                      }};
    auto work = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
    state::Region g = *state::lookup(s.regions, 1);
    g.work = work;
    s.regions = state::inserted(std::move(s.regions), 1, g);

    std::vector<state::Response> errors;
    EXPECT_TRUE(scheduler::forEachRegionWork(s, 40000000, foundation::Clock::now, errors).isComplete());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errorsIn(linesOf(errors), R"(Analysis for the Pitch Track pane of recording \"1/a.wav\")"), 1);
    EXPECT_EQ(errorsIn(linesOf(errors), "Too many open files"), 1);
    EXPECT_FALSE(state::regionHasWork(g));
    errors.clear();
    EXPECT_TRUE(scheduler::forEachRegionWork(s, 40000000, foundation::Clock::now, errors).isComplete());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(reads, 1);
}

// A state whose one region's analysis raises what `raise` throws.
AppState withFailingRegion(std::function<void()> raise) {
    AppState s = withRecording(AppState::create(state::ServerContext::make(), 0), "a.wav");
    s = withRegion(std::move(s), 1, 1, state::PaneKind::PitchTrack);
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [raise](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          raise();
                                          return {};
                                      }};
    state::Region g = *state::lookup(s.regions, 1);
    g.work = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
    s.regions = state::inserted(std::move(s.regions), 1, g);
    return s;
}

// The walk contains what the one containment rule contains: any standard
// exception, of the system's kinds or not, is answered like a full disk;
// exhausted memory is not, and goes on to the top-level failure path.
TEST(FailedRegionWork, ExhaustedMemoryGoesOnAndEveryOtherFailureIsAnswered) {
    std::vector<state::Response> errors;
    const AppState outOfRange = withFailingRegion([] { throw std::out_of_range("column 12 of 10"); });
    EXPECT_TRUE(scheduler::forEachRegionWork(outOfRange, 40000000, foundation::Clock::now, errors).isComplete());
    EXPECT_EQ(errorsIn(linesOf(errors), "failed: column 12 of 10"), 1) << testing::PrintToString(linesOf(errors));

    errors.clear();
    const AppState noMemory = withFailingRegion([] { throw std::bad_alloc(); });
    EXPECT_THROW(scheduler::forEachRegionWork(noMemory, 40000000, foundation::Clock::now, errors), std::bad_alloc);
    EXPECT_TRUE(errors.empty());
}

// A region whose analysis fails for lack of room waits to be done again:
// drawn with no pane, not complete, with the reason of the time it failed,
// and not redrawn by the redraws; not done again while the folder has no
// more room than it had, nor while it is hidden; then, shown, it gets a new
// work of its mode (same id and name), which fills and draws its pane.
TEST(FailedRegionWork, ForLackOfRoomWaitsWithItsReasonUntilTheRoomGrowsAndItIsShown) {
    testsupport::AudioTempDir dir;
    // The real time, moved on by a test interval wherever the test changes
    // the room, so that the next test of it reads the free bytes.
    const auto later = std::make_shared<int64_t>(0);
    const foundation::ClockFn clock = [later] { return foundation::Clock::now() + *later; };
    const auto nextInterval = [later] { *later += storage::Room::testInterval; };
    AppState s = withSineFile(AppState::create(state::ServerContext::make(), 0), dir, "a.wav", 1, 44100, 440.0, clock);
    auto free = std::make_shared<int64_t>(1000);
    s.status.context->tempDir =
        s.status.context->tempDir.withFreeBytes([free] { return std::optional<int64_t>(*free); });
    s.presentation.visualMode = state::VisualMode::PitchTrack;
    s = withRegion(std::move(s), 1, 1, state::PaneKind::PitchTrack, {state::VisualMode::PitchTrack});
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          throw foundation::SysErr(ENOSPC, "write");
                                      }};
    const auto failing = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
    state::Region g = *state::lookup(s.regions, 1);
    g.work = failing;
    s.regions = state::inserted(std::move(s.regions), 1, g);
    s = state::withRegionInRecording(std::move(s), 1, 1);

    scheduler::IdleResult pass = scheduler::idleHandler(s, clock);
    EXPECT_EQ(errorsIn(linesOf(pass.responses), R"(Analysis for the Pitch Track pane of recording \"1/a.wav\")"), 1);
    ASSERT_TRUE(failing->noRoom());
    EXPECT_EQ(failing->noRoom()->room, 1000);
    EXPECT_TRUE(pass.complete);
    EXPECT_TRUE(pass.waitingForRoom);

    const state::StepResult drawn = state::renderRegion(pass.state, 1, streams::RenderMode::complete(), clock);
    const protocol::RegionView &view = std::get<protocol::response::Regions>(drawn.responses.at(0)).regions.at(0);
    EXPECT_FALSE(view.complete);
    EXPECT_FALSE(view.pane);
    EXPECT_EQ(errorsIn(linesOf(drawn.workErrors),
                       R"(Analysis of region \"1/rec-Pitch Track\" (Pitch Track) failed: SysErr: No space left on device [nospc])"),
              1)
        << testing::PrintToString(linesOf(drawn.workErrors));
    EXPECT_EQ(state::count(drawn.state.status.pendingRedraws), 0) << "not redrawn while it waits";

    nextInterval();
    pass = scheduler::idleHandler(drawn.state, clock);
    EXPECT_EQ(state::lookup(pass.state.regions, 1)->work, failing) << "the same room";
    *free = 1001 + storage::Room::slack(1000);
    nextInterval();
    s = pass.state;
    s.presentation.visualMode = state::VisualMode::Waveform;
    pass = scheduler::idleHandler(s, clock);
    EXPECT_EQ(state::lookup(pass.state.regions, 1)->work, failing) << "hidden";
    EXPECT_FALSE(pass.waitingForRoom);

    s = pass.state;
    s.presentation.visualMode = state::VisualMode::PitchTrack;
    pass = scheduler::idleHandler(s, clock);
    const state::Region redone = *state::lookup(pass.state.regions, 1);
    EXPECT_NE(redone.work, failing);
    EXPECT_EQ(redone.name, g.name);
    EXPECT_FALSE(redone.work->noRoom());
    EXPECT_FALSE(pass.waitingForRoom);
    for (int i = 0; i < 1000 && !pass.complete; ++i) pass = scheduler::idleHandler(pass.state, clock);
    ASSERT_TRUE(pass.complete);
    const state::StepResult again = state::renderRegion(pass.state, 1, streams::RenderMode::complete(), clock);
    const protocol::RegionView &filled = std::get<protocol::response::Regions>(again.responses.at(0)).regions.at(0);
    EXPECT_TRUE(filled.complete);
    EXPECT_TRUE(filled.pane);
    EXPECT_TRUE(again.workErrors.empty());
}

// Audio whose decoding fails part-way, as a full cache folder makes it.
class FailingDecode : public state::RecordingAudio {
public:
    state::AudioDescription description() const override { return {}; }
    std::optional<int64_t> settleFrameCountWithin(int64_t, const foundation::ClockFn &) override {
        ++calls;
        throw foundation::SysErr(EIO, "read");
    }
    int calls = 0;
};

// A length that cannot be settled is answered once; the estimate stands as
// the known length, so no later pass decodes again.
TEST(FailedDecoding, KeepsTheEstimateAsTheLength) {
    auto audio = std::make_shared<FailingDecode>();
    const RealTime estimate = RealTime::fromSeconds(3);
    AppState s = withRecording(AppState::create(state::ServerContext::make(), 0), "a.mp3",
                               state::AudioDuration::uncertain(estimate), audio);
    scheduler::IdleResult first = scheduler::idleHandler(s, zeroClock);
    EXPECT_EQ(errorsIn(linesOf(first.responses), R"(Decoding of recording \"1/a.mp3\")"), 1);
    EXPECT_EQ(errorsIn(linesOf(first.responses), "Input/output error"), 1);
    const state::AudioDuration d = recording(first.state, 1).info.audioDescription.duration;
    EXPECT_EQ(d.kind, state::AudioDuration::Kind::Known);
    EXPECT_EQ(d.value, estimate);
    scheduler::IdleResult second = scheduler::idleHandler(first.state, zeroClock);
    EXPECT_EQ(audio->calls, 1);
    EXPECT_TRUE(second.complete);
}

}  // namespace
