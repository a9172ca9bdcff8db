// The aligner and the per-recording alignment work over generated melodies:
// the states each method passes through, the hop maps of copies, transposed,
// detuned and slower versions, and the failures that end an alignment.
#include "analysis/AlignmentWork.h"

#include "foundation/Failure.h"
#include "tests/analysis/Signals.h"
#include "tests/analysis/StoreFolderTest.h"
#include "tests/constantq/fixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace analysis;
using analysistest::melody;
using analysistest::memorySource;
using foundation::RealTime;

namespace {

// Twelve MIDI pitches, 48 to 76, used as the default melody; onsetErrors walks the same list, so
// every melody it scores must be built from it.
const std::vector<int> pitches{48, 60, 67, 55, 72, 64, 50, 69, 59, 76, 62, 53};

// Converts ticks to seconds by dividing by ticksPerSecond; a 20 ms hop comes out as 0.02.
double seconds(RealTime t) { return double(t.ticks()) / double(RealTime::ticksPerSecond); }

// Every sample a step of the melody shifted by `cents`.
std::vector<double> detuned(double cents, double noteSeconds = 0.4) {
    // Retunes A4 to 440 · 2^(cents/1200): +50 cents gives about 452.9 Hz, a quarter tone sharp;
    // −300 gives about 370 Hz, three semitones flat.
    return melody(pitches, noteSeconds, 440.0 * std::pow(2.0, cents / 1200.0));
}

// Each test gets a fresh store folder from StoreFolderTest, so filesLeft() counts only the files
// that test's aligners left.
class AlignerTest : public analysis_test::StoreFolderTest {
protected:
    // Advances until finished; the state names seen, in order, without repeats.
    std::pair<Aligner, std::vector<std::string>> runToEnd(Aligner a) {
        // Names are recorded before each advance, and only when they differ from the last one
        // kept, so the list shows each state once.
        std::vector<std::string> names;
        // Starts as working so the loop runs at least once; the 100000 cap stops a run that never
        // finishes.
        WorkStatus status = WorkStatus::working();
        for (int i = 0; i < 100000 && !status.finished(); ++i) {
            const std::string name = alignerStateName(a.state);
            if (names.empty() || names.back() != name) names.push_back(name);
            std::tie(a, status) = advanceAligner(a, 40, foundation::Clock::now);
        }
        // The state after the last advance is appended unconditionally, so names.back() is always
        // the state the aligner stopped in.
        names.push_back(alignerStateName(a.state));
        return {a, names};
    }

    // Aligner::make takes the aligning source first and the reference second.
    AlignedResult aligned(const std::vector<double> &reference, const std::vector<double> &aligning,
                          AlignmentMethod method) {
        auto [a, names] =
            runToEnd(Aligner::make(memorySource(aligning), memorySource(reference), method, storage::TempFolder(dir),
                                   cqtest::kernels()));
        // This check is non-fatal, so a failed run still returns below.
        EXPECT_EQ(names.back(), "ALIGNED");
        // A default AlignedResult is returned when the run did not reach ALIGNED, so callers fail
        // on their own checks instead of reading the wrong variant.
        if (!std::holds_alternative<AlignerState::Aligned>(a.state)) return {};
        return std::get<AlignerState::Aligned>(a.state).result;
    }

    // The errors of the hop map at the aligning recording's note onsets
    // against the reference's onsets (seconds).
    static std::vector<double> onsetErrors(const AlignedResult &r, double referenceNote, double aligningNote) {
        std::vector<double> errors;
        const double hop = seconds(r.hopMap.hopTime);
        for (size_t i = 0; i < pitches.size(); ++i) {
            const double onset = 1.0 + aligningNote * double(i);
            // That onset's nearest hop, y = round(onset / hop): 2.5 s at a 0.02 s hop is hop 125.
            const auto y = static_cast<size_t>(std::lround(onset / hop));
            // Hops past the end of the map are skipped, so there can be fewer errors than notes;
            // callers assert the count.
            if (y >= r.hopMap.entries.size()) continue;
            // The error is how far the reference time the map gives for hop y lies from the
            // reference's own onset, e.g. 1 + 0.4·3 = 2.2 s.
            errors.push_back(std::abs(seconds(r.hopMap.entries[y]) - (1.0 + referenceNote * double(i))));
        }
        return errors;
    }

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // For an even count this takes the upper middle element; an empty list gives 1e9, which
        // fails every bound the tests use.
        return v.empty() ? 1e9 : v[v.size() / 2];
    }
};

TEST_F(AlignerTest, TimewarpAlignsACopyOnTheIdentityWithoutEstimatingTuning) {
    const auto m = melody(pitches);
    auto [a, names] =
        runToEnd(Aligner::make(memorySource(m), memorySource(m), AlignmentMethod::Timewarp, storage::TempFolder(dir),
                               cqtest::kernels()));
    // Plain time warping goes straight from creation to the two feature passes, with no tuning
    // step.
    EXPECT_EQ(names, (std::vector<std::string>{"JUST_CREATED", "CALCULATING_REFERENCE_FEATURES",
                                               "CALCULATING_ALIGNING_FEATURES", "CALCULATING_ALIGNMENT",
                                               "ALIGNED"}));
    ASSERT_TRUE(std::holds_alternative<AlignerState::Aligned>(a.state));
    const AlignedResult &r = std::get<AlignerState::Aligned>(a.state).result;
    EXPECT_EQ(r.hopMap.hopTime.ticks(), 0x21A5480);  // 20 ms
    // One column per 480 samples (20 ms at 24 kHz) over the samples plus 512, rounded up: the
    // default melody has 24000 + 12·9600 + 24000 = 163200 samples, giving ceil(163712 / 480) =
    // 342.
    const auto columns = static_cast<int64_t>((m.size() + 512 + 479) / 480);
    ASSERT_EQ(static_cast<int64_t>(r.hopMap.entries.size()), columns);
    // A copy maps each hop i onto reference time i · 20 ms.
    for (int64_t i = 0; i < columns; ++i) EXPECT_EQ(r.hopMap.entries[i].ticks(), i * 0x21A5480) << i;
    EXPECT_EQ(r.score, 1.0);
    EXPECT_EQ(r.tuningOffsetSemis, 0.0);
    // only the reference's feature columns, kept for the next recording aligned to it
    EXPECT_EQ(filesLeft(), 1);
    // an aligned aligner stays as it is
    const auto [again, status] = advanceAligner(a, 40, foundation::Clock::now);
    // Calling advanceAligner on an aligned aligner reports complete again and leaves the result
    // unchanged.
    EXPECT_EQ(status, WorkStatus::complete());
    EXPECT_EQ(std::get<AlignerState::Aligned>(again.state).result.hopMap.entries.size(), size_t(columns));
}

TEST_F(AlignerTest, TimewarpLogsItsStatesAndAPerfectTotal) {
    const auto m = melody({60, 64, 67});
    testsupport::expectLog(
        "align",
        [&] {
            runToEnd(
                Aligner::make(memorySource(m), memorySource(m), AlignmentMethod::Timewarp, storage::TempFolder(dir),
                              cqtest::kernels()));
        },
        [&](const std::string &log) {
            // This is the same column count as in the previous test, so the logged total covers
            // every hop; it is 0 because the two recordings are identical.
            const int64_t n = static_cast<int64_t>((m.size() + 512 + 479) / 480);
            // The searchWidthHops line follows from the search width and the hop: 40 / 0.02 =
            // 2000.
            return testsupport::inOrder(
                log, {"[align] EndToEndMATCHAligner: advanceInternalState: JUST_CREATED",
                      "[align] EndToEndMATCHAligner: advanceInternalState: CALCULATING_REFERENCE_FEATURES",
                      "[align] EndToEndMATCHAligner: advanceInternalState: CALCULATING_ALIGNING_FEATURES",
                      "[align] beginAlignment: hopTime = 0.02, searchWidth = 40, searchWidthHops = 2000",
                      "[align] EndToEndMATCHAligner: advanceInternalState: CALCULATING_ALIGNMENT",
                      "[align] Total cost over " + std::to_string(n) + " hops = 0 (average 0 / hop)"});
        });
}

TEST_F(AlignerTest, SlowerNotesAlignAtTheirOnsets) {
    // Both methods are run on a 0.5-s-per-note take against a 0.4-s reference; each note's mapped
    // onset must be within 25 ms at the median and within 0.1 s at worst.
    for (AlignmentMethod method : {AlignmentMethod::Timewarp, AlignmentMethod::TimewarpWithTuning}) {
        const AlignedResult r = aligned(melody(pitches, 0.4), melody(pitches, 0.5), method);
        const std::vector<double> errors = onsetErrors(r, 0.4, 0.5);
        ASSERT_EQ(errors.size(), pitches.size());
        EXPECT_LE(median(errors), 0.025) << int(method);
        EXPECT_LE(*std::max_element(errors.begin(), errors.end()), 0.1) << int(method);
    }
}

TEST_F(AlignerTest, WithTuningACopyIsPerfectAtConstantQHops) {
    const auto m = melody(pitches);
    testsupport::expectLog(
        "align,tuning-difference",
        [&] {
            // The expectLog checker only sees the log, so outcomes checked inside the body are
            // reported by logging a marker line.
            auto [a, names] = runToEnd(Aligner::make(memorySource(m), memorySource(m),
                                                     AlignmentMethod::TimewarpWithTuning, storage::TempFolder(dir),
        cqtest::kernels()));
            const auto &r = std::get<AlignerState::Aligned>(a.state).result;
            // names[1] is the first state after JUST_CREATED; with tuning it must be tuning
            // estimation.
            if (names[1] != "ESTIMATING_TUNING" || r.hopMap.hopTime.ticks() != 0x8F8E00 || r.score != 1.0)
                foundation::Log::info(foundation::LogCategory::Align, "unexpected outcome");
        },
        [](const std::string &log) {
            // A non-empty return string is the failure message.
            if (log.find("unexpected outcome") != std::string::npos) return std::string("wrong outcome");
            return testsupport::inOrder(log, {"Best rotation = 0 with similarity = 1", "searchWidthHops = 7500"});
        });
}

TEST_F(AlignerTest, WithTuningADetunedCopyCarriesItsOffset) {
    const AlignedResult sharp = aligned(melody(pitches), detuned(50.0), AlignmentMethod::TimewarpWithTuning);
    // The aligning take is 50 cents sharp, so the estimated offset is about +0.5 semitones; the
    // sign follows the aligning take relative to the reference.
    EXPECT_NEAR(sharp.tuningOffsetSemis, 0.5, 0.05);
    EXPECT_GE(sharp.score, 0.5);
    const std::vector<double> errors = onsetErrors(sharp, 0.4, 0.4);
    EXPECT_LE(median(errors), 0.025);
}

TEST_F(AlignerTest, WithTuningATransposedCopyAlignsNearTheIdentity) {
    const AlignedResult low = aligned(melody(pitches), detuned(-300.0), AlignmentMethod::TimewarpWithTuning);
    // The −300-cent take yields an offset near −3 semitones; with that offset applied, the copy
    // should map every hop y to about y hops of reference time.
    EXPECT_NEAR(low.tuningOffsetSemis, -3.0, 0.05);
    EXPECT_EQ(low.hopMap.hopTime.ticks(), 0x8F8E00);
    std::vector<double> errors;
    for (size_t y = 0; y < low.hopMap.entries.size(); ++y)
        errors.push_back(std::abs(seconds(low.hopMap.entries[y]) - double(y) * seconds(low.hopMap.hopTime)));
    EXPECT_LE(median(errors), 0.025);
}

TEST_F(AlignerTest, ASourceThatIsNotMono24kHzStopsAtJustCreated) {
    const auto wrong = memorySource(std::vector<double>(1000, 0.0), 44100.0);
    const auto right = memorySource(std::vector<double>(1000, 0.0));
    // The wrong source fails whether it is passed as the aligning source or as the reference, and
    // the failure is thrown from the first advance.
    for (const auto &[x, y] : {std::pair{wrong, right}, std::pair{right, wrong}})
        EXPECT_THROW(advanceAligner(Aligner::make(x, y, AlignmentMethod::Timewarp, storage::TempFolder(dir),
                                                  cqtest::kernels()),
                                    40, foundation::Clock::now),
                     foundation::Fail);
    testsupport::expectLog(
        "app", [&] {
            // This run is repeated only to capture the log line; the exception itself was already
            // checked above.
            try {
                advanceAligner(Aligner::make(wrong, right, AlignmentMethod::Timewarp, storage::TempFolder(dir),
                                             cqtest::kernels()),
                               40, foundation::Clock::now);
            } catch (const foundation::Fail &) {
            }
        },
        [](const std::string &log) {
            return testsupport::inOrder(
                log, {"Align.makeFeatureRA: precondition failed: unexpected sample rate (rate = 44100, channels = 1)"});
        });
}

TEST_F(AlignerTest, AStoreThatCannotBeMadeEndsTheAlignmentWithoutResult) {
    const auto m = memorySource(melody({60, 62}));
    // The store folder path does not exist, so the feature store cannot be made.
    auto [a, names] =
        runToEnd(Aligner::make(m, m, AlignmentMethod::Timewarp, storage::TempFolder(dir + "/missing/folder"),
                               cqtest::kernels()));
    // Unlike a bad sample rate, this ends in the FAILED state instead of throwing.
    EXPECT_EQ(names.back(), "FAILED");
    EXPECT_EQ(alignerStatus(a), WorkStatus::failed());
}

TEST_F(AlignerTest, AlignmentWorkWaitsForAReferenceThenAlignsOneStepACall) {
    const auto m = memorySource(melody({60, 62, 64}));
    // The 7 is the recording number the log lines name; the reference starts out null.
    AlignmentInputs inputs{7, m, nullptr, AlignmentMethod::Timewarp, storage::TempFolder(dir)};
    // With no reference, the status stays None and progress stays not started.
    AlignmentStep step = performAlignmentWork(inputs, Alignment::None{}, 40, foundation::Clock::now);
    EXPECT_TRUE(std::holds_alternative<Alignment::None>(step.status));
    EXPECT_EQ(step.progress, WorkStatus::notStarted());
    inputs.reference = std::make_shared<SharedReference>(m, cqtest::kernels());
    // Once a reference is set, one call both begins the alignment and advances it past
    // JUST_CREATED.
    step = performAlignmentWork(inputs, step.status, 40, foundation::Clock::now);
    ASSERT_TRUE(std::holds_alternative<Alignment::Aligning>(step.status));
    EXPECT_EQ(alignerStateName(std::get<Alignment::Aligning>(step.status).aligner.state),
              "CALCULATING_REFERENCE_FEATURES");
    EXPECT_EQ(step.progress, WorkStatus::working());
    for (int i = 0; i < 10000 && !alignmentFinished(step.status); ++i)
        step = performAlignmentWork(inputs, step.status, 40, foundation::Clock::now);
    ASSERT_TRUE(std::holds_alternative<Alignment::Aligned>(step.status));
    EXPECT_EQ(std::get<Alignment::Aligned>(step.status).result->score, 1.0);
    EXPECT_EQ(step.progress, WorkStatus::complete());
    // Advancing an alignment that has already finished throws.
    EXPECT_THROW(performAlignmentWork(inputs, step.status, 40, foundation::Clock::now), foundation::Fail);
}

TEST_F(AlignerTest, AlignmentWorkLogsItsSteps) {
    const auto m = memorySource(melody({60}));
    testsupport::expectLog(
        "idle",
        [&] {
            AlignmentInputs inputs{7, m, nullptr, AlignmentMethod::Timewarp, storage::TempFolder(dir)};
            AlignmentStep step = performAlignmentWork(inputs, Alignment::None{}, 40, foundation::Clock::now);
            inputs.reference = std::make_shared<SharedReference>(m, cqtest::kernels());
            performAlignmentWork(inputs, step.status, 40, foundation::Clock::now);
        },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"[idle] performAlignmentWork: advancing recording 7",
                                              "[idle] advanceAlignmentData: no reference recording, can't align",
                                              "[idle] performAlignmentWork: advancing recording 7",
                                              "[idle] advanceAlignmentData: beginning alignment",
                                              "[idle] advanceAlignmentData: aligning is ongoing, continuing",
                                              "[idle] advanceAlignmentData: alignment progress = unknown"});
        });
}

TEST(AlignmentProgress, Texts) {
    EXPECT_EQ(progressText(WorkStatus::notStarted()), "not-started");
    EXPECT_EQ(progressText(WorkStatus::working()), "unknown");
    EXPECT_EQ(progressText(WorkStatus::working(0.25)), "known [0.25]");
    EXPECT_EQ(progressText(WorkStatus::complete()), "complete");
}

}  // namespace

namespace {

// The source with the frames read from it added to `*frames`.
streams::RandomAccess counting(streams::RandomAccess source, std::shared_ptr<int64_t> frames) {
    // The old read is copied first so the new lambda calls the source's reader and not itself.
    streams::ReadFunction read = source.read;
    source.read = [read, frames](int64_t start, const streams::RenderMode &mode, int64_t count) {
        streams::ReadResult r = read(start, mode, count);
        *frames += r.count;
        return r;
    };
    return source;
}

TEST_F(AlignerTest, AlignersSharingAReferenceAnalyseItOnce) {
    const auto m = melody({60, 64, 67, 72});
    const auto frames = std::make_shared<int64_t>(0);
    const auto reference = counting(memorySource(m), frames);
    // one aligner on its own: the reference is read for its histogram and its features
    const AlignedResult alone =
        std::get<AlignerState::Aligned>(
            runToEnd(Aligner::make(memorySource(m), reference, AlignmentMethod::TimewarpWithTuning,
                                   storage::TempFolder(dir), cqtest::kernels()))
                .first.state)
            .result;
    const int64_t once = *frames;
    // On its own, one aligner reads the reference at least twice in full: once for its histogram
    // and once for its features.
    EXPECT_GE(once, 2 * static_cast<int64_t>(m.size()));

    *frames = 0;
    const auto shared = std::make_shared<SharedReference>(reference, cqtest::kernels());
    // No kernels are passed here; the shared reference was given them.
    Aligner a = Aligner::make(memorySource(m), shared, AlignmentMethod::TimewarpWithTuning, storage::TempFolder(dir));
    const auto sharp = melody({60, 64, 67, 72}, 0.4, 440.0 * std::pow(2.0, 50.0 / 1200.0));
    Aligner b =
        Aligner::make(memorySource(sharp), shared, AlignmentMethod::TimewarpWithTuning, storage::TempFolder(dir));
    // the two advance in turn, as the idle passes step them: 1-ms steps of
    // a clock a quarter millisecond later at every reading
    const foundation::ClockFn clock = testsupport::CountingClock(foundation::Clock::nanosPerMilli / 4).fn();
    // Both statuses start as working so the loop runs; once one finishes, only the other keeps
    // advancing.
    WorkStatus sa = WorkStatus::working(), sb = WorkStatus::working();
    for (int i = 0; i < 100000 && !(sa.finished() && sb.finished()); ++i) {
        if (!sa.finished()) std::tie(a, sa) = advanceAligner(a, 1, clock);
        if (!sb.finished()) std::tie(b, sb) = advanceAligner(b, 1, clock);
    }
    ASSERT_EQ(sa, WorkStatus::complete());
    ASSERT_EQ(sb, WorkStatus::complete());
    // Two aligners sharing the reference read it exactly as much as one aligner alone, so the
    // second reuses the analysis.
    EXPECT_EQ(*frames, once);
    const AlignedResult &ra = std::get<AlignerState::Aligned>(a.state).result;
    // Sharing the reference leaves the first aligner's map and score the same as when it ran
    // alone.
    EXPECT_EQ(ra.hopMap.entries, alone.hopMap.entries);
    EXPECT_EQ(ra.score, alone.score);
    EXPECT_NEAR(std::get<AlignerState::Aligned>(b.state).result.tuningOffsetSemis, 0.5, 0.05);
}

}  // namespace

namespace {

// Several takes aligned one after the other to one reference: each take's
// feature columns are in a file only while it is aligned; the reference's
// stay, in their file, for the next take, and go with the last aligner.
TEST_F(AlignerTest, AnAlignedTakeKeepsNoFeatureColumns) {
    const auto reference = melody({60, 64, 67, 72, 69});
    {
        const auto shared = std::make_shared<SharedReference>(memorySource(reference), cqtest::kernels());
        for (const double noteSeconds : {0.4, 0.45, 0.5}) {
            Aligner a = Aligner::make(memorySource(melody({60, 64, 67, 72, 69}, noteSeconds)), shared,
                                      AlignmentMethod::Timewarp, storage::TempFolder(dir));
            // 1-ms steps of a clock a tenth of a millisecond later at every
            // reading: many steps, cut the same way on every machine.
            const foundation::ClockFn clock = testsupport::CountingClock(foundation::Clock::nanosPerMilli / 10).fn();
            WorkStatus status = WorkStatus::working();
            int64_t most = 0;
            for (int i = 0; i < 100000 && !status.finished(); ++i) {
                std::tie(a, status) = advanceAligner(a, 1, clock);
                // The peak file count seen after any step.
                most = std::max(most, filesLeft());
            }
            ASSERT_EQ(status, WorkStatus::complete()) << noteSeconds;
            EXPECT_GE(most, 2) << noteSeconds;  // the two sequences' columns while it ran
            EXPECT_EQ(filesLeft(), 1) << noteSeconds;  // the reference's columns
        }
    }
    // With the shared reference and every aligner gone, no file is left.
    EXPECT_EQ(filesLeft(), 0);
}

// A folder that cannot take the feature columns ends the alignment with the
// store's reason, and an aligner sharing the reference meets the same reason
// instead of reading on past the lost columns.
TEST_F(AlignerTest, AFeatureStoreThatCannotBeMadeEndsEveryAlignmentOnIt) {
    const auto m = memorySource(melody({60, 62, 64}));
    const auto shared = std::make_shared<SharedReference>(m, cqtest::kernels());
    const storage::TempFolder missing(dir + "/missing");
    // The second round reuses the same shared reference, whose feature pass already failed in the
    // first round.
    for (int round = 0; round < 2; ++round) {
        auto [a, names] = runToEnd(Aligner::make(m, shared, AlignmentMethod::Timewarp, missing));
        // The failure comes during the reference's feature pass, before the aligning take's
        // features are started.
        EXPECT_EQ(names, (std::vector<std::string>{"JUST_CREATED", "CALCULATING_REFERENCE_FEATURES", "FAILED"}));
        const std::string reason = std::get<AlignerState::Failed>(a.state).failure.text;
        // The failure text carries the store's reason.
        EXPECT_NE(reason.find("Unable to open"), std::string::npos) << reason;
    }
}

}  // namespace
