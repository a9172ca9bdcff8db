// Salient moments: the detection function over a generated mono 24 kHz
// source, the extraction, and the budgeted work states.
#include "analysis/Salient.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "tests/analysis/Signals.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace analysis;
using foundation::RealMatrix;
using foundation::RealTime;

namespace {

using analysistest::melody;
using analysistest::memorySource;
using analysistest::pi;

// Steps the work with a budget of 40 on the real clock until it reaches SalientExtracted; the cap
// of 10000 steps stops a state that never finishes from hanging, and the caller's check then
// fails.
SalientWork runToEnd(int64_t id, const streams::RandomAccess &source) {
    SalientWork w;
    for (int i = 0; i < 10000 && !std::holds_alternative<SalientExtracted>(w); ++i)
        w = performSalientMomentWork(id, source, w, 40, foundation::Clock::now);
    return w;
}

// Ticks to seconds as a double, so moment times can be compared with onsets written in seconds.
double secondsOf(RealTime t) { return double(t.ticks()) / double(RealTime::ticksPerSecond); }

TEST(SalientExtraction, AConstantFunctionGivesOneMomentAtZero) {
    const auto m = Salient::extractSalientMoments(std::vector<double>(200, 3.0), Salient::detectionRate);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].time, RealTime());
    // Salience is the dominance radius in seconds over ten: a constant function gives a radius of
    // one value, 1/46.875 s at 46.875 values a second (24000 samples, hop 512), so 1/46.875/10.
    EXPECT_DOUBLE_EQ(m[0].salience, (1.0 / 46.875) / 10.0);
}

TEST(SalientExtraction, AnEmptyFunctionGivesNoMoment) {
    EXPECT_TRUE(Salient::extractSalientMoments({}, Salient::detectionRate).empty());
}

TEST(SalientExtraction, SalienceIsTheDominanceRadiusUpToTenSeconds) {
    struct Case {
        int64_t n, k;
        double salience;
    };
    // A single spike at k: its radius is min(n - k, k + 1) frames.
    for (const Case c : {Case{1000, 500, 1.0}, Case{1000, 468, 1.0}, Case{1000, 467, 468 / 468.75},
                         Case{937, 468, 1.0}, Case{936, 468, 468 / 468.75}}) {
        std::vector<double> v(c.n, 0.0);
        v[c.k] = 1.0;
        const auto m = Salient::extractSalientMoments(v, Salient::detectionRate);
        // Any moment at time zero is passed over; the first later one is the spike's.
        const auto peak = std::find_if(m.begin(), m.end(), [](const SalientMoment &x) { return x.time.ticks() > 0; });
        ASSERT_NE(peak, m.end()) << c.k;
        // The spike's moment sits one frame before it, at frame k - 1.
        EXPECT_EQ(peak->time, RealTime::fromFrames(46.875, c.k - 1)) << c.k;
        // The radius in values over 468.75 (ten seconds at 46.875), capped at 1: n 1000, k 467
        // gives min(533, 468) = 468, so 468 / 468.75, while k 468 gives min(532, 469) = 469, over
        // the cap.
        EXPECT_DOUBLE_EQ(peak->salience, c.salience) << c.n << " " << c.k;
    }
}

TEST(SalientExtraction, OfTwoMaximaWithinThreeFramesOnlyTheLargerIsAPeak) {
    std::vector<double> v(100, 0.0);
    v[40] = 5.0;
    v[43] = 4.0;
    const auto m = Salient::extractSalientMoments(v, Salient::detectionRate);
    int near = 0;
    for (const SalientMoment &x : m)
        if (x.time >= RealTime::fromFrames(46.875, 36) && x.time <= RealTime::fromFrames(46.875, 46)) ++near;
    EXPECT_EQ(near, 1);
    // The larger maximum, at value 40, gives the moment at frame 39 by the same one-frame shift;
    // the one at 43 adds none in frames 36 to 46.
    EXPECT_TRUE(std::any_of(m.begin(), m.end(),
                            [](const SalientMoment &x) { return x.time == RealTime::fromFrames(46.875, 39); }));
}

TEST(DetectionFunction, TheFirstValueIsTheSumOfTheFirstFramesMagnitudes) {
    std::vector<double> s(3000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = std::sin(0.05 * double(i)) + 0.3 * std::cos(0.71 * double(i));
    auto df = std::make_shared<Salient::DetectionFunction>(memorySource(s));
    // Asks for up to 100 values from index 0; a 3000-sample source has only 7.
    const std::vector<double> v = df->values(0, 100);
    // 3000 samples: 1 + ceil(3000 / 512) frames
    EXPECT_EQ(v.size(), 7u);
    double expected = 0.0;
    // Bins 0 to 512 inclusive: the non-negative frequencies of a 1024-point transform.
    for (int k = 0; k <= 512; ++k) {
        std::complex<double> x = 0.0;
        for (int i = 0; i < 512; ++i) {
            // The first frame is centred on sample 0, so samples 0 to 511 fall under the second
            // half of its 1024-point Hann window at positions 512 + i, and the half before the
            // source adds nothing.
            const double w = 0.5 - 0.5 * std::cos(2 * pi * (512 + i) / 1024.0);
            x += s[i] * w * std::polar(1.0, -2 * pi * k * (512 + i) / 1024.0);
        }
        expected += std::abs(x);
    }
    EXPECT_NEAR(v[0], expected, 1e-9 * expected);
}

// Every value, not only the first: bin k of frame t against the prediction
// from frames t - 1 and t - 2 (their magnitude and phase step), in polar form
// from plain transforms of the Hann-windowed frames centred on 512 t, each
// phase taken from the frame's centre.
TEST(DetectionFunction, EachValueSumsTheBinsDeviationsFromTheirPolarPrediction) {
    std::vector<double> s(4000);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i);
        s[i] = std::sin(0.05 * t + 1e-5 * t * t) + (i > 1700 ? 0.8 * std::cos(0.71 * t) : 0.0);
    }
    auto df = std::make_shared<Salient::DetectionFunction>(memorySource(s));
    const std::vector<double> v = df->values(0, 100);
    ASSERT_EQ(v.size(), 9u);  // 1 + ceil(4000 / 512) frames
    // Both start at zero, so frame 0 is predicted as 0 and its value is its plain magnitude sum,
    // as in the test above; frame 1 gets frame 0's magnitude and twice its phase, the argument of
    // zero being 0.
    std::vector<std::complex<double>> older(513), previous(513);
    for (int64_t t = 0; t < int64_t(v.size()); ++t) {
        double expected = 0.0;
        std::vector<std::complex<double>> current(513);
        for (int k = 0; k <= 512; ++k) {
            std::complex<double> x = 0.0;
            for (int64_t n = 0; n < 1024; ++n) {
                // Frame t covers samples 512 t - 512 to 512 t + 511, centred on 512 t; samples
                // outside the source count as zero.
                const int64_t i = 512 * t - 512 + n;
                if (i < 0 || i >= int64_t(s.size())) continue;
                const double w = 0.5 - 0.5 * std::cos(2 * pi * double(n) / 1024.0);
                // The phase is measured from the frame's centre, n - 512, not from its first
                // sample.
                x += s[size_t(i)] * w * std::polar(1.0, -2 * pi * double(k) * double(n - 512) / 1024.0);
            }
            current[k] = x;
            // Linear extrapolation of phase: the previous phase plus its step from the older
            // frame.
            const double phase = 2.0 * std::arg(previous[k]) - std::arg(older[k]);
            expected += std::abs(x - std::polar(std::abs(previous[k]), phase));
        }
        EXPECT_NEAR(v[size_t(t)], expected, 1e-9 * expected) << "frame " << t;
        // Shifts the history by one frame before the next t.
        older = std::move(previous);
        previous = std::move(current);
    }
}

TEST(DetectionFunction, AnEmptySourceGivesOneValueOfZero) {
    auto df = std::make_shared<Salient::DetectionFunction>(memorySource({}));
    // One value, as for 1 + ceil(0 / 512) frames, with nothing in the frame to sum.
    EXPECT_EQ(df->values(0, 10), (std::vector<double>{0.0}));
}

TEST(SalientWork, EveryOnsetOfAMelodyHasAMomentWithinFiftyMilliseconds) {
    const std::vector<int> pitches{60, 64, 67, 72, 71, 69, 65, 62, 60, 55};
    const SalientWork w = runToEnd(1, memorySource(melody(pitches)));
    ASSERT_TRUE(std::holds_alternative<SalientExtracted>(w));
    const auto &moments = std::get<SalientExtracted>(w).moments;
    for (size_t i = 0; i < pitches.size(); ++i) {
        // Onsets are taken at 1 s plus 0.4 s per earlier note; a match needs a moment within 50 ms
        // and salience of at least 0.035, a radius of 0.35 s.
        const double onset = 1.0 + 0.4 * double(i);
        const bool found = std::any_of(moments.begin(), moments.end(), [&](const SalientMoment &m) {
            return std::abs(secondsOf(m.time) - onset) <= 0.05 && m.salience >= 0.035;
        });
        EXPECT_TRUE(found) << "onset at " << onset;
    }
    // Moments come out in strictly increasing time.
    for (size_t i = 1; i < moments.size(); ++i) EXPECT_LT(moments[i - 1].time, moments[i].time);
}

TEST(SalientWork, StatesMoveFromNotStartedThroughReadingToExtracted) {
    const auto source = memorySource(std::vector<double>(24000 * 3, 0.0));
    SalientWork w;
    EXPECT_EQ(salientStatus(w), WorkStatus::notStarted());
    // The first step from an unstarted state only opens the reading, at position 0, before reading
    // any values.
    w = performSalientMomentWork(7, source, w, 40, foundation::Clock::now);
    ASSERT_TRUE(std::holds_alternative<SalientReading>(w));
    EXPECT_EQ(std::get<SalientReading>(w).position, 0);
    EXPECT_EQ(salientStatus(w), WorkStatus::working());
    // A clock 30 ms later at every reading: two blocks of 256 values in a 40-ms step.
    const foundation::ClockFn clock = testsupport::CountingClock(30 * foundation::Clock::nanosPerMilli).fn();
    const auto longSource = memorySource(std::vector<double>(24000 * 20, 0.0));
    SalientWork l = performSalientMomentWork(7, longSource, SalientWork{}, 40, clock);
    // Reading by reading the clock shows 30 ms after the first block, under the 40-ms budget, and
    // 60 after the second, over it, so the step stops at two blocks.
    l = performSalientMomentWork(7, longSource, l, 40, clock);
    EXPECT_EQ(std::get<SalientReading>(l).position, 2 * Salient::valuesPerBlock);
    w = runToEnd(7, source);
    EXPECT_EQ(salientStatus(w), WorkStatus::complete());
    EXPECT_EQ(std::get<SalientExtracted>(w).moments.size(), 1u);  // silence: one moment at 0
}

TEST(SalientWork, StepsUnderACountingClockGiveTheMomentsOfOneStep) {
    const auto source = memorySource(melody({60, 64, 67, 72, 71, 69}));
    SalientWork oneGo = performSalientMomentWork(1, source, SalientWork{}, 40, foundation::Clock::now);
    // The first call only opens the reading; a budget of 2^40 then lets the second call read and
    // extract to the end in one step.
    oneGo = performSalientMomentWork(1, source, oneGo, int64_t{1} << 40, foundation::Clock::now);
    ASSERT_TRUE(std::holds_alternative<SalientExtracted>(oneGo));
    // Every reading of the clock a millisecond later: a block of 8192 frames
    // (16 values) a 1-ms step.
    const foundation::ClockFn clock = testsupport::CountingClock(foundation::Clock::nanosPerMilli).fn();
    // A budget of 1 ms against a clock that moves 1 ms per reading: each step passes its deadline
    // after one block.
    SalientWork stepped = performSalientMomentWork(1, source, SalientWork{}, 1, clock);
    int steps = 0;
    for (; steps < 1000 && std::holds_alternative<SalientReading>(stepped); ++steps) {
        const int64_t before = std::get<SalientReading>(stepped).position;
        stepped = performSalientMomentWork(1, source, stepped, 1, clock);
        if (const auto *r = std::get_if<SalientReading>(&stepped)) {
            // Checked only while still reading: the step that leaves reading may take fewer
            // values.
            EXPECT_EQ(r->position - before, 16);
        }
    }
    ASSERT_TRUE(std::holds_alternative<SalientExtracted>(stepped));
    EXPECT_GT(steps, 5);
    // Splitting the work into steps changes no moment.
    EXPECT_EQ(std::get<SalientExtracted>(stepped).moments, std::get<SalientExtracted>(oneGo).moments);
}

// A function that ends up holding the scans for a greater value: a long
// descent whose every value waits for the spike at the end (one step of the
// scan to the right pops them all), then a long stretch of noise.
std::vector<double> descentThenSpike(int64_t n) {
    std::vector<double> v(n);
    // Strictly decreasing from n, so each value waits for a greater one to its right until the
    // last, 2 n, exceeds them all.
    for (int64_t i = 0; i < n; ++i) v[i] = double(n - i);
    v[n - 1] = 2.0 * double(n);
    return v;
}

std::vector<double> noise(int64_t n) {
    std::vector<double> v(n);
    uint64_t x = 88172645463325252ull;
    for (auto &e : v) {
        // A xorshift generator from a fixed seed, so every run gets the same values; the top 53
        // bits times 2^-53 give a double in [0, 1).
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        e = double(x >> 11) * 0x1.0p-53;
    }
    return v;
}

// Every reading of the clock a nanosecond later, the deadline a nanosecond
// after the step begins: one block a step.
TEST(SalientExtraction, StepsOfOneBlockGiveTheMomentsOfOneGoAndNoneGoesPastABlock) {
    struct Case {
        const char *name;
        std::vector<double> df;
    };
    std::vector<double> mixed = descentThenSpike(30000);
    const std::vector<double> tail = noise(20000);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    const Case cases[] = {{"noise", noise(60000)}, {"descent then spike", mixed}, {"short", noise(300)}, {"empty", {}}};
    for (const Case &c : cases) {
        const auto oneGo = Salient::extractSalientMoments(c.df, Salient::detectionRate);
        testsupport::CountingClock counting(1);
        const foundation::ClockFn clock = counting.fn();
        // The extraction holds the values through a shared pointer and is driven by advance until
        // it returns the moments.
        Salient::Extraction e(std::make_shared<const std::vector<double>>(c.df), Salient::detectionRate);
        std::optional<std::vector<SalientMoment>> moments;
        int64_t steps = 0;
        while (!moments && steps < 1000) {
            const int64_t before = e.unitsDone();
            moments = e.advance(counting.now() + 1, clock);
            ++steps;
            EXPECT_LE(e.unitsDone() - before, Salient::extractionUnitsPerBlock) << c.name;
            if (!moments) {
                // A step that has not finished does exactly one block of units; only the last may
                // do fewer.
                EXPECT_EQ(e.unitsDone() - before, Salient::extractionUnitsPerBlock) << c.name;
            }
        }
        ASSERT_TRUE(moments) << c.name;
        EXPECT_EQ(*moments, oneGo) << c.name;
        // Six passes over the values, each scan for a greater value up to twice.
        const auto n = static_cast<int64_t>(c.df.size());
        EXPECT_GE(steps, 6 * n / Salient::extractionUnitsPerBlock) << c.name;
        if (n > 0) {
            // Any non-empty function gives at least one moment.
            EXPECT_FALSE(oneGo.empty()) << c.name;
        }
    }
}

TEST(SalientWork, ExtractionGoesOnInLaterStepsAfterTheLastValues) {
    // 36 s: some 1700 values, more than a block of extraction, read and
    // extracted in 1-ms steps under a clock a millisecond later at every reading.
    const auto source = memorySource(melody({60, 62, 64, 65, 67, 69, 71, 72}, 4.5));
    const foundation::ClockFn clock = testsupport::CountingClock(foundation::Clock::nanosPerMilli).fn();
    SalientWork w = performSalientMomentWork(1, source, SalientWork{}, 1, clock);
    std::shared_ptr<Salient::DetectionFunction> df;
    int extracting = 0;
    for (int i = 0; i < 10000 && !std::holds_alternative<SalientExtracted>(w); ++i) {
        // Keeps the detection function while reading, so its computed values can be extracted in
        // one go at the end for comparison.
        if (const auto *r = std::get_if<SalientReading>(&w)) df = r->source;
        w = performSalientMomentWork(1, source, w, 1, clock);
        // A step ending in extracting means the extraction did not fit in the step that read the
        // last values.
        if (std::holds_alternative<SalientExtracting>(w)) {
            ++extracting;
            EXPECT_EQ(salientStatus(w), WorkStatus::working());
        }
    }
    ASSERT_TRUE(std::holds_alternative<SalientExtracted>(w));
    ASSERT_TRUE(df);
    EXPECT_GT(df->computedValues()->size(), 1500u);
    EXPECT_GE(extracting, 1);
    // The stepped moments equal a single extraction over the detection function's own values.
    EXPECT_EQ(std::get<SalientExtracted>(w).moments,
              Salient::extractSalientMoments(*df->computedValues(), Salient::detectionRate));
}

TEST(SalientWork, ASourceThatIsNotMono24kHzFailsTheStartAndLogsItsName) {
    testsupport::expectLog(
        "idle,app",
        [] {
            try {
                // A 44.1 kHz source fails the start; the Fail is caught so that only the log is
                // checked.
                performSalientMomentWork(3, memorySource({0.0}, 44100.0), SalientWork{}, 40, foundation::Clock::now);
            } catch (const foundation::Fail &) {
            }
        },
        [](const std::string &log) {
            // The start message with the id 3 must come before the failed precondition on the
            // rate.
            return testsupport::inOrder(log, {"performSalientMomentWorkForRecording: extracting salient moments for 3",
                                              "Salient.new: precondition failed: unexpected sample rate"});
        });
}

TEST(SalientWork, ExtractedLogsItsMomentCount) {
    testsupport::expectLog(
        "idle,salient",
        [] {
            const SalientWork w = runToEnd(4, memorySource({}));
            performSalientMomentWork(4, memorySource({}), w, 40, foundation::Clock::now);
        },
        [](const std::string &log) {
            // An empty source reads as one detection value, which gives one moment.
            return testsupport::inOrder(log, {"Salient.extractSalientMoments: read 1 detection function values",
                                              "performSalientMomentWorkForRecording: have 1 moments"});
        });
}

}  // namespace
