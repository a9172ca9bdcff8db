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

#include <gtest/gtest.h>

#include <cerrno>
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
    explicit FailingAnalyses(Phase failing) : failing_(failing) {}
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
        throw foundation::SysErr(ENOSPC, "write");
    }
    template <class F>
    static AppState with(AppState s, int64_t id, F f) {
        return state::withRecordingChanged(std::move(s), id, [&](state::Recording &r) { f(r.info); });
    }
    Phase failing_;
};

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
    scheduler::IdleResult first = scheduler::idleHandler(loadedWithReference({"ref.wav", "a.wav"}), zeroClock, work);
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
