/*
 * Tests the idle handler's analysis phases against FakeAnalyses, a scripted AnalysisWork that
 * finishes each analysis after a set number of steps and records which recording and budget each
 * step got. Salient-moment and tuning steps run only for the reference recording. Alignment steps
 * run for the other recordings, including further copies of the reference's file, in id order.
 * They share one time budget, measured on a fake clock that the alignment steps advance. The tests
 * check what each pass sends: completion, progress, the tuning estimate, and the arrangement and
 * region refresh after an alignment finishes.
 */
#include "scheduler/AnalysisPhases.h"
#include "scheduler/Idle.h"
#include "state/RegionCreation.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace statetest;
using scheduler::Progress;

// Converts milliseconds into the clock's units for budgets and fakeNow.
constexpr int64_t nsPerMs = 1000000;

// A clock that the fake alignment steps move on.
int64_t fakeNow = 0;
// fakeNow is global and keeps its value from one test to the next, so a test that depends on it
// sets it first.
int64_t fakeClock() { return fakeNow; }

// Analyses that finish after a set number of steps and record every call.
class FakeAnalyses : public scheduler::AnalysisWork {
public:
    // The calls needed before each analysis reports done. Salient and tuning calls are counted
    // over all ids together; alignment calls are counted per id.
    int salientSteps = 1, tuningSteps = 1, alignmentSteps = 1;
    int64_t alignmentStepTime = 0;  // how far each alignment step moves fakeNow
    // One entry per alignment call, in call order; mutable so the const overrides can record into
    // it.
    mutable std::vector<std::pair<int64_t, int64_t>> aligned;  // (recording, budget)
    mutable std::vector<int64_t> salientCalls, tuningCalls;

    // Returns the state unchanged until the salientSteps-th call overall, then gives that
    // recording's salient moments a default value.
    AppState salientStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        salientCalls.push_back(id);
        if (static_cast<int>(salientCalls.size()) < salientSteps) return s;
        return withInfo(std::move(s), id, [](state::RecordingInfo &i) { i.salientMoments.emplace(); });
    }
    AppState tuningStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        tuningCalls.push_back(id);
        if (static_cast<int>(tuningCalls.size()) < tuningSteps) return s;
        return withInfo(std::move(s), id, [](state::RecordingInfo &i) { i.tuning = 441.0; });
    }
    // Advances fakeNow by alignmentStepTime on every call, so the scheduler sees each step use
    // that much time. On the alignmentSteps-th call for an id it returns true with a default
    // AlignmentResult.
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t id, int64_t budget,
                                            const foundation::ClockFn &) const override {
        aligned.emplace_back(id, budget);
        fakeNow += alignmentStepTime;
        if (++alignmentCalls[id] < alignmentSteps) return {std::move(s), false};
        return {withInfo(std::move(s), id, [](state::RecordingInfo &i) { i.alignment = state::AlignmentResult{}; }),
                true};
    }

private:
    // Per-id call counts, so each of two recordings needs alignmentSteps calls of its own.
    mutable std::map<int64_t, int> alignmentCalls;

    template <class F>
    static AppState withInfo(AppState s, int64_t id, F f) {
        state::Recording r = recording(s, id);
        f(r.info);
        s.recordings = state::inserted(std::move(s.recordings), id, r);
        return s;
    }
};

TEST(AnalysisPhases, WithoutAReferenceNothingRunsAndThePassIsComplete) {
    FakeAnalyses work;
    AppState s = loadedWithReference({"ref.wav", "a.wav"});
    s.presentation.alignmentReference.reset();
    scheduler::IdleResult r = scheduler::idleHandler(s, fakeClock, work);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(linesOf(r.responses), Lines{completeLine});
    EXPECT_TRUE(work.aligned.empty() && work.salientCalls.empty() && work.tuningCalls.empty());
}

TEST(AnalysisPhases, SalientAndTuningRunForTheReferenceRecordingOnly) {
    FakeAnalyses work;
    // With two salient calls needed, the first pass stops unfinished.
    work.salientSteps = 2;
    AppState s = loadedWithReference({"a.wav", "ref.wav", "ref.wav"});
    // The reference names ref.wav, which is loaded as ids 2 and 3; only id 2 gets salient and
    // tuning steps.
    s.presentation.alignmentReference = state::AlignmentReference{"ref.wav", nullptr};
    scheduler::IdleResult first = scheduler::idleHandler(s, fakeClock, work);
    EXPECT_FALSE(first.complete);
    EXPECT_EQ(work.salientCalls, std::vector<int64_t>{2});
    // Tuning finished in this pass and answered with the estimate.
    EXPECT_EQ(work.tuningCalls, std::vector<int64_t>{2});
    bool tuningSent = false;
    for (const auto &line : linesOf(first.responses))
        tuningSent = tuningSent || line.find("estimated-reference-tuning-frequency") != std::string::npos;
    EXPECT_TRUE(tuningSent);

    scheduler::IdleResult second = scheduler::idleHandler(first.state, fakeClock, work);
    EXPECT_EQ(work.salientCalls, (std::vector<int64_t>{2, 2}));
    EXPECT_TRUE(recording(second.state, 2).info.salientMoments);
    EXPECT_FALSE(recording(second.state, 3).info.salientMoments);
    // Finished: the arrangement follows, with the salient moments.
    bool arranged = false;
    for (const auto &line : linesOf(second.responses))
        arranged = arranged || line.find(R"("salient-moments":[{"salience":0.5)") != std::string::npos;
    EXPECT_TRUE(arranged);
}

TEST(AnalysisPhases, AnotherCopyOfTheReferenceFileIsAlignedTheReferenceRecordingIsNot) {
    FakeAnalyses work;
    work.alignmentSteps = 3;
    AppState s = loadedWithReference({"ref.wav", "a.wav", "ref.wav"});
    fakeNow = 10'000 * nsPerMs;  // long after the last report
    scheduler::IdleResult r = scheduler::idleHandler(s, fakeClock, work);
    // Ids 2 and 3 are aligned, 3 being the second copy of ref.wav. With three steps needed neither
    // finishes, so the pass is incomplete and reports progress.
    ASSERT_EQ(work.aligned.size(), 2u);
    EXPECT_EQ(work.aligned[0].first, 2);
    EXPECT_EQ(work.aligned[1].first, 3);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(linesOf(r.responses).at(0), R"({"activity":"Aligning","complete":false,"response-type":"progress"})");
}

TEST(AnalysisPhases, AlignmentStepsShareTheWorkTimeInIdOrder) {
    FakeAnalyses work;
    work.alignmentSteps = 10;
    work.alignmentStepTime = 25 * nsPerMs;
    fakeNow = 0;
    AppState s = loadedWithReference({"ref.wav", "a.wav", "b.wav", "c.wav"});
    // Worked through: id 2 gets the full 40 ms and its step takes 25, leaving 15 for id 3. That
    // step overruns to -10, so id 4 gets no step.
    scheduler::alignmentPhase(s, work, 40 * nsPerMs, fakeClock);
    // The first gets the whole time, the second what is left; none is left
    // for the third.
    EXPECT_EQ(work.aligned, (std::vector<std::pair<int64_t, int64_t>>{{2, 40 * nsPerMs}, {3, 15 * nsPerMs}}));
}

TEST(AnalysisPhases, ACompletedAlignmentGivesTheArrangementThenARefresh) {
    FakeAnalyses work;
    AppState s = loadedWithReference({"ref.wav", "a.wav"});
    // The new alignment region takes the next region number, 50.
    s.nextRegionNumber = 50;
    const scheduler::IdleProgress p = scheduler::alignmentPhase(s, work, 40 * nsPerMs, fakeClock);
    EXPECT_TRUE(p.progress.isComplete());
    EXPECT_EQ(recording(s, 2).alignmentRegion, 50);
    const Lines lines = linesOf(p.responses);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("panes":[{"proportion":0.45,"recording-id":"1/ref.wav")"), std::string::npos);
    const size_t alignmentPane = lines[0].find(R"("recording-id":"2/a.wav","region-ids":["50/2/a.wav-alignment"]})");
    const size_t mainPane = lines[0].find(R"("recording-id":"2/a.wav","region-ids":["6/2/a.wav-time-ruler-labels")");
    EXPECT_NE(alignmentPane, std::string::npos);
    EXPECT_NE(mainPane, std::string::npos);
    // In the arrangement, the alignment pane is listed before the recording's main pane.
    EXPECT_LT(alignmentPane, mainPane);
    // The refresh renders the new alignment region and the others, the
    // labels first.
    std::vector<std::string> rendered;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t at = lines[i].find(R"("region-id":")");
        ASSERT_NE(at, std::string::npos);
        // 13 is the length of the "region-id":" prefix including its opening quote, so the
        // substring is the id up to its closing quote.
        rendered.push_back(lines[i].substr(at + 13, lines[i].find('"', at + 13) - at - 13));
    }
    EXPECT_EQ(rendered, (std::vector<std::string>{"6/2/a.wav-time-ruler-labels", "3/1/ref.wav-time-ruler-labels",
                                                  "50/2/a.wav-alignment", "5/2/a.wav-time-ruler-ticks",
                                                  "4/2/a.wav-metadata", "2/1/ref.wav-time-ruler-ticks",
                                                  "1/1/ref.wav-metadata"}));
}

}  // namespace
