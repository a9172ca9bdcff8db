// Tuning histograms from a fake held constant-Q analysis, the apparent
// frequency of a histogram, the comparison of two, and the work states.
#include "analysis/Tuning.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "tests/analysis/Signals.h"
#include "tests/constantq/fixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace analysis;

namespace {

// Rows of 480 bins; `energy` lists (bin, magnitude) pairs present in every row.
class FakeRows : public HeldRows {
public:
    // Serves count rows, then nullopt. Every row has the same energy at the listed bins.
    FakeRows(int64_t count, std::vector<std::pair<int64_t, double>> energy)
        : count_(count), energy_(std::move(energy)) {}
    std::optional<std::vector<double>> step() override {
        if (read_ >= count_) return std::nullopt;
        ++read_;
        std::vector<double> row(2 * 480, 0.0);
        // magnitude m split as (0.6 m, 0.8 m)
        for (auto [bin, m] : energy_) row[2 * bin] = 0.6 * m, row[2 * bin + 1] = 0.8 * m;
        return row;
    }

private:
    int64_t count_;
    std::vector<std::pair<int64_t, double>> energy_;
    int64_t read_ = 0;
};

// A 120-entry histogram with all its weight at one entry.
std::vector<double> spike(int64_t at) {
    std::vector<double> h(120, 0.0);
    h[at] = 1.0;
    return h;
}

// Drives the accumulation with a 1000 ms budget and the real clock until it returns a histogram.
std::vector<double> accumulate(int64_t rows, std::vector<std::pair<int64_t, double>> energy) {
    TuningAccumulation acc(std::make_shared<FakeRows>(rows, std::move(energy)));
    for (;;)
        if (auto h = acc.advance(1000, foundation::Clock::now)) return *h;
}

// A spike at entry 0 and a flat histogram both give 440. An empty histogram throws a
// SubscriptFailure.
TEST(TuningEstimate, ASpikeAtZeroOrAFlatHistogramIs440) {
    EXPECT_EQ(TuningDifference::estimateFrequency(spike(0)), 440.0);
    EXPECT_EQ(TuningDifference::estimateFrequency(std::vector<double>(120, 1.0 / 120)), 440.0);
    EXPECT_THROW(TuningDifference::estimateFrequency({}), foundation::SubscriptFailure);
}

// Entries fold modulo 10 into tenths of a semitone, and folds of 5 and above count as negative
// offsets. For example, entry 7 is −0.3 semitone, 440·2^(−0.3/12), and entry 119 folds to 9, which
// is −0.1.
TEST(TuningEstimate, PeaksAboveHalfASemitoneAreFlatTuningsOfTheNextNote) {
    struct Case {
        int64_t at;
        double hz;
    };
    for (const Case c : {Case{3, 440.0 * std::pow(2.0, 0.3 / 12)}, Case{4, 440.0 * std::pow(2.0, 0.4 / 12)},
                         Case{5, 440.0 * std::pow(2.0, -0.5 / 12)}, Case{7, 440.0 * std::pow(2.0, -0.3 / 12)},
                         Case{119, 440.0 * std::pow(2.0, -0.1 / 12)}})
        EXPECT_NEAR(TuningDifference::estimateFrequency(spike(c.at)), c.hz, 1e-9) << c.at;
    // Between two bins: parabolic interpolation
    std::vector<double> h(120, 0.0);
    // With folds 1, 2 and 3 weighted 0.5, 1 and 1, the fitted peak lies between 0.2 and 0.3
    // semitone.
    h[12] = 1.0, h[13] = 1.0, h[11] = 0.5;
    const double f = TuningDifference::estimateFrequency(h);
    EXPECT_GT(f, 440.0 * std::pow(2.0, 0.2 / 12));
    EXPECT_LT(f, 440.0 * std::pow(2.0, 0.3 / 12));
}

TEST(TuningAccumulation, BinKOfEveryOctaveGoesIntoEntryKPlusOne) {
    // A440 lies 33 semitones above the lowest frequency, bin 329 of the
    // lowest-first rows (octave 2, bin 89): entry 90, semitone fold 0.
    const std::vector<double> h = accumulate(10, {{329, 2.0}, {119, 1.0}, {239, 1.0}});
    ASSERT_EQ(h.size(), 120u);
    EXPECT_DOUBLE_EQ(h[90], 0.5);
    EXPECT_DOUBLE_EQ(h[0], 0.5);  // bin 119 of octaves 0 and 1: the next octave's entry 0
    double sum = 0;
    for (double v : h) sum += v;
    EXPECT_DOUBLE_EQ(sum, 1.0);
    EXPECT_EQ(TuningDifference::estimateFrequency(h), 440.0);
}

TEST(TuningAccumulation, NoRowsGiveAnAllZeroHistogram) {
    // With no rows, nothing is normalised, and every entry stays zero.
    EXPECT_EQ(accumulate(0, {}), std::vector<double>(120, 0.0));
}

TEST(TuningCompare, AShiftOfFiveBinsIsHalfASemitone) {
    std::vector<double> r(120);
    for (int k = 0; k < 120; ++k) r[k] = 1.0 + std::sin(k * 0.7) * std::sin(k * 0.7);
    double sum = 0;
    for (double v : r) sum += v;
    for (double &v : r) v /= sum;
    std::vector<double> o(120);
    // o is r rotated up by 5 entries, which is half a semitone, so the other tuning is
    // 432·2^(0.5/12).
    for (int k = 0; k < 120; ++k) o[k] = r[(k - 5 + 120) % 120];
    const TuningEstimate e = TuningDifference::compareHistograms(r, o, 432.0);
    EXPECT_EQ(e.differenceSemis, 0.5);
    EXPECT_DOUBLE_EQ(e.otherTuningFrequency, 432.0 * std::pow(2.0, 0.5 / 12));
    const TuningEstimate same = TuningDifference::compareHistograms(r, r, 432.0);
    EXPECT_EQ(same.differenceSemis, 0.0);
    EXPECT_EQ(same.otherTuningFrequency, 432.0);
}

TEST(TuningCompare, LogsTheBestRotationAndTheResult) {
    const std::vector<double> r = spike(3);
    // The comparison writes its best rotation and its result to the "tuning-difference" channel.
    testsupport::expectLog(
        "tuning-difference", [&] { TuningDifference::compareHistograms(r, r, 440.0); },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"Best rotation = 0 with similarity = 1",
                                              "Result is firstTuningFrequency = 440, otherTuningFrequency = 440, "
                                              "differenceSemis = 0"});
        });
}

TEST(TuningCompare, FrequencyForADifference) {
    EXPECT_NEAR(tuningFrequencyForDifference(0.0, 432.0), 432.0, 1e-9);
    // Twelve semitones double the frequency.
    EXPECT_NEAR(tuningFrequencyForDifference(12.0, 432.0), 864.0, 1e-9);
    EXPECT_NEAR(tuningFrequencyForDifference(-3.0, 440.0), 440.0 * std::pow(2.0, -0.25), 1e-9);
}

// Rows whose set-up takes `setUpCalls` calls of prepare.
class SlowSetUpRows : public FakeRows {
public:
    SlowSetUpRows(int setUpCalls, int64_t count, std::vector<std::pair<int64_t, double>> energy)
        : FakeRows(count, std::move(energy)), left_(setUpCalls) {}
    // Returns true only on the setUpCalls-th call, and records each deadline it was given.
    bool prepare(int64_t deadline, const foundation::ClockFn &) override {
        deadlines.push_back(deadline);
        return --left_ <= 0;
    }
    std::vector<int64_t> deadlines;

private:
    int left_;
};

TEST(TuningAccumulation, ReadsNoRowBeforeItsRowsAreSetUpThenTheSameHistogram) {
    const std::vector<std::pair<int64_t, double>> energy{{5, 1.0}, {130, 0.5}};
    auto rows = std::make_shared<SlowSetUpRows>(3, 6, energy);
    TuningAccumulation acc(rows);
    int64_t t = 1000;
    const foundation::ClockFn clock = [&] { return t; };
    // The budget is in milliseconds and deadlines are in nanoseconds: 1000 + 40 ms gives 1000 +
    // 40'000'000. No row is read while set-up is unfinished.
    EXPECT_FALSE(acc.advance(40, clock));
    EXPECT_FALSE(acc.advance(40, clock));
    EXPECT_EQ(acc.rowsRead(), 0);
    // Set up in the third call, whose budget is then spent on rows until the
    // clock passes it.
    int64_t readings = 0;
    // The first four clock readings stay at t, and later ones jump 50 ms ahead, past the deadline.
    // This lets the third call finish set-up, read a few rows and then stop.
    const foundation::ClockFn moving = [&] { return t + (readings++ > 3 ? 50'000'000 : 0); };
    EXPECT_FALSE(acc.advance(40, moving));
    EXPECT_EQ(rows->deadlines, (std::vector<int64_t>{1000 + 40'000'000, 1000 + 40'000'000, 1000 + 40'000'000}));
    EXPECT_GT(acc.rowsRead(), 0);
    std::optional<std::vector<double>> h;
    while (!h) h = acc.advance(40, clock);
    EXPECT_EQ(acc.rowsRead(), 6);
    // Splitting the work over budgeted calls must not change the histogram that an uninterrupted
    // run of the same rows would give.
    EXPECT_EQ(*h, accumulate(6, energy));
}

// The first call creates the rows once. Later calls accumulate until a histogram appears. One more
// call turns it into the estimate, and calls after that keep the estimate without creating rows
// again.
TEST(TuningWorkStates, NotStartedAccumulatesOverBudgetedCallsThenEstimates) {
    int made = 0;
    const HeldRowsFactory factory = [&](const streams::RandomAccess &) {
        ++made;
        return std::make_shared<FakeRows>(25, std::vector<std::pair<int64_t, double>>{{329, 1.0}});
    };
    // 10 ms a reading: a 40-ms call reads 4 rows.
    const foundation::ClockFn clock = testsupport::CountingClock(10 * foundation::Clock::nanosPerMilli).fn();
    TuningWork w;
    EXPECT_EQ(tuningStatus(w), WorkStatus::notStarted());
    w = performTuningWork(1, streams::RandomAccess{}, w, 40, factory, clock);
    EXPECT_EQ(made, 1);
    int calls = 0;
    while (!std::get<TuningAccumulating>(w).histogram) {
        EXPECT_EQ(tuningStatus(w), WorkStatus::working());
        w = performTuningWork(1, streams::RandomAccess{}, w, 40, factory, clock);
        ++calls;
    }
    EXPECT_EQ(calls, 7);  // 25 rows, 4 a call, the last call meets the end
    w = performTuningWork(1, streams::RandomAccess{}, w, 40, factory, clock);
    ASSERT_TRUE(std::holds_alternative<TuningEstimated>(w));
    // Bin 329 falls in entry 90, which folds to 0, so the estimate is 440.
    EXPECT_EQ(std::get<TuningEstimated>(w).frequency, 440.0);
    EXPECT_EQ(tuningStatus(w), WorkStatus::complete());
    w = performTuningWork(1, streams::RandomAccess{}, w, 40, factory, clock);
    EXPECT_EQ(std::get<TuningEstimated>(w).frequency, 440.0);
    EXPECT_EQ(made, 1);
}

}  // namespace

namespace {

// Runs the work with real constant-Q rows, for at most 100000 calls, until an estimate exists.
double estimatedTuning(const std::vector<double> &samples) {
    const auto source = analysistest::memorySource(samples);
    TuningWork w;
    const HeldRowsFactory rows = [](const streams::RandomAccess &r) {
        return constantQTuningRows(r, cqtest::kernels());
    };
    for (int i = 0; i < 100000 && !std::holds_alternative<TuningEstimated>(w); ++i)
        w = performTuningWork(1, source, w, 40, rows, foundation::Clock::now);
    return std::get<TuningEstimated>(w).frequency;
}

}  // namespace

TEST(TuningWorkStates, TheConstantQAnalysisFindsTheTuningOfAMelody) {
    const std::vector<int> pitches{48, 55, 60, 64, 67, 72, 62, 69, 57, 76};
    // A melody built at each A4 reference must be estimated within 1 Hz of that reference.
    for (double a4 : {440.0, 432.0, 446.0}) EXPECT_NEAR(estimatedTuning(analysistest::melody(pitches, 0.4, a4)), a4, 1.0);
}
