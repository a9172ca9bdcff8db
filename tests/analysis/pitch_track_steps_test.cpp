// The pitch track read in steps under a counting clock: the decoder's first
// column needs 500 frames of candidates, yet a budgeted read stops after the
// frame that passes its deadline and the next read goes on from there, to
// the same columns as one complete read.
#include "analysis/PitchTrack.h"

#include "tests/analysis/Signals.h"
#include "tests/support/CountingClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace analysis;
using streams::RenderMode;

namespace {

// Two notes in a quarter second of silence either side, about 100 frames:
// fewer than the decoder's lag, so its first decision comes while it
// drains, and both the frames and the draining are cut.
streams::RandomAccess tune() {
    std::vector<double> s = analysistest::melody({60, 64}, 0.3);
    s.erase(s.begin(), s.begin() + 18000);
    s.resize(s.size() - 18000);
    return analysistest::memorySource(std::move(s));
}

std::vector<double> valuesOf(const streams::ReadResult &r) {
    std::vector<double> out;
    for (int64_t i = 0; i < r.count; ++i)
        for (int64_t k = 0; k < PitchTrack::columnHeight; ++k) out.push_back(foundation::RealMatrix::at(r.data, k, i));
    return out;
}

}  // namespace

TEST(PitchTrackSteps, BudgetedReadsStopPartWayAndResumeToTheWholeTrack) {
    testsupport::CountingClock clock(1);
    PitchTrack::Track whole = PitchTrack::create(tune(), 1, clock.fn());
    const streams::ReadResult all = whole.columns->read(0, RenderMode::complete(), std::nullopt);
    ASSERT_TRUE(all.complete);
    ASSERT_GT(all.count, 90);
    const std::vector<double> expected = valuesOf(all);
    // The notes are tracked: many columns carry a pitch.
    int64_t voiced = 0;
    for (size_t i = 0; i < expected.size(); i += 2) voiced += expected[i] > 0.0;
    ASSERT_GT(voiced, 30);

    for (const int64_t budget : {4, 25}) {
        SCOPED_TRACE(budget);
        PitchTrack::Track stepped = PitchTrack::create(tune(), 2, clock.fn());
        int64_t reads = 0, longest = 0;
        streams::ReadResult r;
        do {
            const int64_t before = clock.now();
            r = stepped.columns->read(0, RenderMode::withBudget(budget), std::nullopt);
            longest = std::max(longest, clock.now() - before);
            ++reads;
        } while (!r.complete && reads < 100000);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(valuesOf(r), expected);
        // Every frame looks at the clock: no read goes more than a frame or
        // two past its budget, so the whole track takes many reads.
        EXPECT_LE(longest, budget + 3);
        EXPECT_GT(reads, all.count / (budget + 3));
    }
}

TEST(PitchTrackSteps, AFirstBudgetedReadObservesOnlyTheFramesItsBudgetAllows) {
    PitchTrack::Track t = PitchTrack::create(tune(), 1, testsupport::CountingClock(1).fn());
    const streams::ReadResult r = t.columns->read(0, RenderMode::withBudget(20), std::nullopt);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.count, 0);
    auto stream = std::dynamic_pointer_cast<const PitchTrack::DecodedStream>(t.columns->state().stream);
    ASSERT_TRUE(stream);
    EXPECT_GE(stream->framesObserved(), 1);
    EXPECT_LE(stream->framesObserved(), 21);
}
