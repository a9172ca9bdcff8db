/*
 * Tests the tower factories built on SummaryTower: minimum, maximum and rms waveform towers over
 * fake two-channel audio, spectrogram towers over a FakeSource, and stereogram and reassigning
 * towers over made-up component columns. The helpers produce data whose every value can be
 * recomputed, so level contents are compared with direct arithmetic. Other tests cover how the
 * three waveform towers share audio reads, and how tower work and RegionWork step through a file.
 * The rest cover which towers leave backing files in a temporary folder, how reads behave in
 * complete, non-blocking and deadline modes, and the overview levels added above a stereogram
 * tower.
 */
#include "summary/Towers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "summary/RegionWork.h"
#include "tests/summary/TowerTestSupport.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/audio_fixtures.h"

namespace {

using foundation::ComponentSummary;
using foundation::RealTime;
using streams::RenderMode;
using summary::ComponentTower;
using summary::SummaryTower;
using towertest::FakeClock;
using towertest::FakeSource;

// Value of frame i of channel c of the fake audio: an irregular sawtooth,
// negated on the second channel.
double sample(int64_t c, int64_t i) {
    // (i * 37) % 101 runs over 0..100, so v lies in [-1, 1]; for i = 3 it is (111 % 101 − 50) / 50
    // = -0.8.
    double v = double((i * 37) % 101 - 50) / 50.0;
    return c == 0 ? v : -v;
}

// Audio as the file reader gives it: one row per channel, row-major.
streams::RandomAccess fakeAudio(int64_t frames, double rate = 1000.0, std::shared_ptr<int> reads = nullptr) {
    return streams::RandomAccess{RealTime(), rate, 2, [frames, reads](int64_t start, const RenderMode &, int64_t count) {
                                     // Counts every call, empty ones included, when a counter is
                                     // given.
                                     if (reads) ++*reads;
                                     // Clips the range to [0, frames): the part before 0 is
                                     // dropped from the count and the rest is capped at the frames
                                     // left. Start -10 with count 25 over 100 frames gives start
                                     // 0, count 15; a start past the end reports start frames with
                                     // count 0.
                                     int64_t s = std::clamp<int64_t>(start, 0, frames);
                                     int64_t n = std::clamp<int64_t>(count - (s - start), 0, frames - s);
                                     std::vector<std::vector<double>> rows(2);
                                     for (int64_t c = 0; c < 2; ++c)
                                         for (int64_t i = s; i < s + n; ++i) rows[size_t(c)].push_back(sample(c, i));
                                     // Every result reports itself complete, even an empty or
                                     // short one.
                                     return streams::ReadResult{
                                         s, foundation::RealMatrix::fromVectorList(rows, streams::StorageOrder::RowMajor),
                                         n, true};
                                 }};
}

// Minimum, maximum and rms of frames [first, first + n) of channel c.
struct Expected {
    // Minimum and maximum start at the infinities so the first frame replaces both.
    double minimum = INFINITY, maximum = -INFINITY, rms = 0;
};
Expected expected(int64_t c, int64_t first, int64_t n) {
    Expected e;
    double squares = 0;
    for (int64_t i = first; i < first + n; ++i) {
        double v = sample(c, i);
        e.minimum = std::min(e.minimum, v);
        e.maximum = std::max(e.maximum, v);
        squares += v * v;
    }
    // Divides by n, so callers pass a non-empty range; the loop below always does.
    e.rms = std::sqrt(squares / double(n));
    return e;
}

int64_t filesIn(const std::string &dir) {
    // Counts only the entries directly in dir.
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

// A component source of `length` columns of `height`: column i holds one
// component at value (i % 100) / 100, position i, weight 1, then zeros
// (values of different columns never merge).
streams::ComponentSource componentSource(int64_t length, int64_t height, double rate) {
    return streams::ComponentSource{
        RealTime(), rate, height, [=](int64_t start, const RenderMode &, int64_t count) {
            // Same clipping as fakeAudio: start -5 with count 10 over 100 columns gives start 0,
            // count 5.
            int64_t s = std::clamp<int64_t>(start, 0, length);
            int64_t n = std::clamp<int64_t>(count - (s - start), 0, length - s);
            std::vector<std::vector<ComponentSummary>> cols;
            for (int64_t i = s; i < s + n; ++i) {
                std::vector<ComponentSummary> col(static_cast<size_t>(height));
                col[0] = ComponentSummary{double(i % 100) / 100.0, i, 1.0};
                cols.push_back(col);
            }
            // A range with no columns is built from emptyColumnsOf with the height instead of from
            // the empty list.
            auto data = cols.empty() ? streams::emptyColumnsOf<ComponentSummary>(height)
                                     : streams::ComponentMatrix::fromVectorList(cols, streams::StorageOrder::ColumnMajor);
            return streams::ComponentReadResult{s, data, n, true};
        }};
}

TEST(WaveformTowers, EveryLevelHoldsTheSummaryOfItsFrames) {
    testsupport::AudioTempDir dir;
    const int64_t frames = 140000;  // two full span-65536 columns and a short one
    summary::WaveformTowers w = summary::makeWaveformTowers("w", fakeAudio(frames), std::nullopt,
                                                            storage::TempFolder(dir.path()), foundation::Clock::now);
    EXPECT_EQ(filesIn(dir.path()), 6);  // spans 32 and 256 of each tower
    struct Case {
        std::shared_ptr<SummaryTower> tower;
        double Expected::*field;
    } cases[] = {{w.minimum, &Expected::minimum}, {w.maximum, &Expected::maximum}, {w.rms, &Expected::rms}};
    for (const Case &k : cases) {
        // Five levels in each tower; levels 1 to 4 are read back whole and checked column by
        // column.
        ASSERT_EQ(k.tower->levelCount(), 5);
        for (int64_t level = 1; level < 5; ++level) {
            int64_t span = k.tower->levelSpan(level);
            auto r = k.tower->levels()[size_t(level)].source.read(0, RenderMode::complete(), frames);
            // A level of span s has ceil(frames / s) columns. For s = 65536 that is (140000 +
            // 65535) / 65536 = 3, the last holding 140000 − 131072 = 8928 frames.
            ASSERT_EQ(r.count, (frames + span - 1) / span) << k.tower->name() << " span " << span;
            ASSERT_EQ(r.data.rows(), 2);
            // The file levels keep 32-bit floats: minima and maxima of them are exact, the rms of
            // rounded rms values is close.
            bool rounded = k.field != &Expected::rms || span == 32;
            double tolerance = rounded ? 0.0 : 1e-6;
            for (int64_t c = 0; c < 2; ++c)
                for (int64_t i = 0; i < r.count; ++i) {
                    // An rms of rms values weighs a short last group like a full one.
                    if (!rounded && (i + 1) * span > frames) continue;
                    // Covers frames from i * span up to the end of the group or of the audio,
                    // whichever comes first.
                    double want = expected(c, i * span, std::min(span, frames - i * span)).*(k.field);
                    // Exact cases compare with the value rounded once to a float.
                    if (rounded) want = double(float(want));
                    ASSERT_NEAR(foundation::RealMatrix::at(r.data, c, i), want, tolerance)
                        << k.tower->name() << " span " << span << " column " << i << " channel " << c;
                }
        }
    }
    // work gives one entry per tower, with the maximum tower second. Each entry has the audio's
    // rate of 1000, and the entries' status members differ.
    auto work = w.work(9, std::nullopt);
    ASSERT_EQ(work.size(), 3u);
    EXPECT_EQ(work[1].tower, w.maximum);
    EXPECT_EQ(work[2].rate, 1000.0);
    EXPECT_NE(work[0].status, work[1].status);
}

TEST(WaveformTowers, TheThreeTowersReadEachBlockOfAudioOnce) {
    testsupport::AudioTempDir dir;
    auto reads = std::make_shared<int>(0);
    summary::WaveformTowers w = summary::makeWaveformTowers("w", fakeAudio(100000, 1000.0, reads), std::nullopt,
                                                            storage::TempFolder(dir.path()), foundation::Clock::now);
    std::vector<int64_t> counts;
    for (const auto &t : {w.minimum, w.maximum, w.rms}) {
        // 1024 columns of span 32 cover frames 0..32767, the same block as the span-1 read below.
        EXPECT_EQ(t->levelForSpan(32).source.read(0, RenderMode::complete(), 1024).count, 1024);
        EXPECT_EQ(t->levelForSpan(1).source.read(0, RenderMode::complete(), 32768).count, 32768);
        counts.push_back(*reads);
    }
    // Both levels of all three towers are served by one read of the audio, so the count stays 1
    // after every tower.
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 1}));
    // Another range is read from the audio; a short read at the end is not kept.
    w.minimum->levelForSpan(1).source.read(99990, RenderMode::complete(), 20);
    w.minimum->levelForSpan(1).source.read(99990, RenderMode::complete(), 20);
    EXPECT_EQ(*reads, 3);
}

// Once a drawing has filled the towers' levels, their work only counts what
// is there: with the audio's length known it reads no audio again, and the
// work ends where it would have ended reading it.
TEST(WaveformTowers, WorkOverFilledLevelsCountsAKnownBaseWithoutReadingIt) {
    const int64_t frames = 100000;
    struct Case {
        const char *name;
        std::optional<summary::BaseLength> length;
        bool readsAudio;
    } cases[] = {
        {"no length", std::nullopt, true},
        {"length not known yet", summary::BaseLength([] { return std::optional<int64_t>(); }), true},
        {"length known", summary::BaseLength([frames] { return std::optional<int64_t>(frames); }), false},
    };
    for (const Case &c : cases) {
        testsupport::AudioTempDir dir;
        auto reads = std::make_shared<int>(0);
        summary::WaveformTowers w =
            summary::makeWaveformTowers("w", fakeAudio(frames, 1000.0, reads), std::nullopt,
                                        storage::TempFolder(dir.path()), foundation::Clock::now);
        // Only a length that answers with a value lets the work finish without new audio reads, as
        // readsAudio records per case.
        if (c.length) w.setBaseLength(*c.length);
        for (const auto &t : {w.minimum, w.maximum, w.rms}) {
            for (const auto &level : t->levels()) {
                // Span 1 is the audio itself; reading each other level in full stands for the
                // drawing that fills them.
                if (level.span == 1) continue;
                ASSERT_GT(level.source.read(0, RenderMode::complete(), frames).count, 0);
            }
        }
        const int readsByTheDrawing = *reads;
        std::vector<summary::TowerWork> work = w.work(1, std::nullopt);
        int calls = 0;
        // Calls RegionWork::waveform with a budget of 10 × 10^9 (10 s if nanoseconds) until the
        // progress is complete. The loop is capped at 100 calls so one that never completes still
        // ends.
        for (summary::Progress p = summary::Progress::notStarted(); !p.isComplete() && calls < 100; ++calls)
            p = summary::RegionWork::waveform(work, int64_t{10} * 1000 * 1000 * 1000, foundation::Clock::now);
        // 100000 frames in blocks of 32768 take 4 calls, the last block holding 100000 − 98304 =
        // 1696 frames.
        EXPECT_EQ(calls, 4) << c.name << ": one block of 32768 frames a call";
        EXPECT_EQ(*reads > readsByTheDrawing, c.readsAudio) << c.name;
        for (const summary::TowerWork &t : work) {
            // Every tower ends at the full length with complete progress, and its base fill
            // position equals the frame count.
            EXPECT_EQ(*t.status, (summary::WorkStatus{frames, summary::Progress::complete()})) << c.name;
            EXPECT_EQ(t.tower->fill(0).position, frames) << c.name;
        }
    }
}

TEST(WaveformTowers, AKnownBaseLengthGivesTheCountsOfARead) {
    struct Case {
        int64_t frames, start, count;
        summary::WorkRead want;
    } cases[] = {
        {1000, 0, 256, {0, 256, true}},
        {1000, 900, 256, {900, 100, true}},  // short at the end
        {1000, 1000, 256, {1000, 0, true}},  // at the end
        {1000, 1200, 256, {1200, 0, true}},  // past it
        {1000, -10, 256, {0, 246, true}},    // a start before 0 is clipped
        {1000, -300, 256, {0, 0, true}},
        {0, 0, 256, {0, 0, true}},  // an empty file
        {1000, 10, 0, {10, 0, true}},
    };
    for (const Case &c : cases) {
        // countsWithin clips [start, start + count) to the known length. A start before 0 moves to
        // 0 and shortens the count by as much (-10 with 256 gives 246, -300 gives none). A start
        // at or past the end keeps its start with count 0, and every result is complete.
        const summary::WorkRead r = summary::countsWithin(c.frames, c.start, c.count);
        EXPECT_EQ(std::tuple(r.start, r.count, r.complete), std::tuple(c.want.start, c.want.count, c.want.complete))
            << c.frames << " frames, " << c.count << " from " << c.start;
    }
}

// Builds each kind of tower in a fresh temporary folder and counts the files left in it. For the
// two spectrogram cases, the count depends on whether a limit is passed.
TEST(Towers, BackingFilesFollowTheBound) {
    struct Case {
        const char *name;
        std::function<std::shared_ptr<summary::TowerLevels>(const std::string &dir)> make;
        int64_t files;
    } cases[] = {
        {"waveform minimum",
         [](const std::string &d) {
             return summary::makeValueTower(
                 {"m", summary::waveformSpans, streams::SummaryKind::Minimum, false, summary::waveformBound,
                  std::nullopt, storage::TempFolder(d), foundation::Clock::now},
                 {{1000.0, 2, summary::towerSourceOf(fakeAudio(100))}});
         },
         2},
        {"CQ-like",
         [](const std::string &d) {
             auto f = std::make_shared<FakeSource>();
             return summary::makeSpectrogramTower("cq", towertest::sourceOf(f, 100.0), summary::spectrogramSpans,
                                                  std::nullopt, std::nullopt, storage::TempFolder(d),
                                                  foundation::Clock::now);
         },
         0},
        {"log magnitude",
         [](const std::string &d) {
             auto f = std::make_shared<FakeSource>();
             return summary::makeSpectrogramTower("lm", towertest::sourceOf(f, 100.0), summary::spectrogramSpans,
                                                  summary::logMagnitudeLimit, std::nullopt, storage::TempFolder(d),
                                                  foundation::Clock::now);
         },
         5},
        {"stereogram",
         [](const std::string &d) {
             return summary::makeStereogramTower("st", {componentSource(100, 81, 16.0), componentSource(10, 81, 1.0)},
                                                 std::nullopt, storage::TempFolder(d), foundation::Clock::now);
         },
         3},
        {"reassigning",
         [](const std::string &) {
             // Given its own TempDir rather than the case's folder, so none of its files can land
             // in dir.
             return summary::makeReassigningTower("re", componentSource(100, 80, 10.0), std::nullopt,
                                                  summary::TempDir(), foundation::Clock::now);
         },
         0},
    };
    for (const Case &c : cases) {
        testsupport::AudioTempDir dir;
        auto tower = c.make(dir.path());
        EXPECT_EQ(filesIn(dir.path()), c.files) << c.name;
    }
}

TEST(Towers, LevelsLogUnderSummaryTowerAndKeepTheBaseHint) {
    auto f = std::make_shared<FakeSource>();
    f->length = 100;
    RealTime hint = RealTime::fromSeconds(1.0);
    testsupport::StderrLogCapture capture;
    // Spans 4 and 16 over 100 frames at rate 100, with a one-second hint.
    auto t = summary::makeSpectrogramTower("t", towertest::sourceOf(f, 100.0), {4, 16}, std::nullopt, hint,
                                           storage::TempFolder(), foundation::Clock::now);
    std::vector<std::string> lines = capture.lines();
    std::string h = foundation::Format::time(hint);
    // The span-16 level is built from four span-4 columns, and the same hint is printed for both
    // source and summary.
    std::string want = "INFO: [summarytower] summariesOfAllSummaries[t]: source span 4, summaries per summary 4, "
                       "resulting span 16, duration hint " + h + ", summary duration hint " + h;
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << testing::PrintToString(lines);
    const auto &l16 = t->levelForSpan(16);
    // 100 / 16 = 6.25.
    EXPECT_DOUBLE_EQ(l16.source.rate, 100.0 / 16);
    auto r = l16.source.read(0, RenderMode::complete(), 10);
    // 100 frames in groups of 16 give ceil(100 / 16) = 7 columns, though 10 were asked for.
    EXPECT_EQ(r.count, 7);
    // The expected values are 16k − 1 for the six full groups, then 99, the last frame of the
    // short group 96..99.
    EXPECT_EQ(towertest::valuesOf(r.data), (std::vector<double>{15, 31, 47, 63, 79, 95, 99}));
}

TEST(Towers, ASpanTheLevelBelowDoesNotDivideIsAMismatch) {
    auto f = std::make_shared<FakeSource>();
    testsupport::StderrLogCapture capture;
    try {
        // 25 is not a multiple of 10, so span 25 cannot be made from span 10; the error names 20,
        // the multiple reached instead.
        summary::makeSpectrogramTower("t", towertest::sourceOf(f, 100.0), {10, 25}, std::nullopt, std::nullopt,
                                      storage::TempFolder(), foundation::Clock::now);
        FAIL() << "no failure";
    } catch (const foundation::Failure &e) {
        EXPECT_STREQ(e.what(), "summary span mismatch");
    }
    std::vector<std::string> lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR: [summarytower] SummaryTower[t].new: span 25 does not match generated summary span 20"),
              lines.end())
        << testing::PrintToString(lines);
}

TEST(TowerLevelReads, StoredLevelsClipServeAndComplete) {
    testsupport::AudioTempDir dir;
    FakeClock clock;
    // 32 × 1000 frames give exactly 1000 columns at span 32.
    auto w = summary::makeWaveformTowers("w", fakeAudio(32 * 1000), std::nullopt, storage::TempFolder(dir.path()),
                                         clock.fn());
    const auto &l32 = w.maximum->levelForSpan(32);
    ASSERT_EQ(l32.span, 32);
    // A range starting before 0 gives columns from 0.
    auto clipped = l32.source.read(-10, RenderMode::complete(), 25);
    EXPECT_EQ(clipped.start, 0);
    // -10 with 25 keeps the 15 columns that start at 0.
    EXPECT_EQ(clipped.count, 15);
    // Non-blocking serves what is stored; complete only once the source is done.
    l32.source.read(0, RenderMode::complete(), 1000);
    auto stored = l32.source.read(950, RenderMode::nonBlocking(), 100);
    // 950..1049 overlaps the stored columns in 50, and is not complete because no read has yet
    // found the end.
    EXPECT_EQ(stored.count, 50);
    EXPECT_FALSE(stored.complete);
    // A complete read at the end returns nothing but marks the source done, after which the same
    // non-blocking read reports complete.
    EXPECT_EQ(l32.source.read(1000, RenderMode::complete(), 1).count, 0);
    EXPECT_TRUE(l32.source.read(950, RenderMode::nonBlocking(), 100).complete);
    // A passed deadline still pulls one batch (8 columns without a hint).
    const auto &l256 = w.maximum->levelForSpan(256);
    // The deadline is one clock unit before the fake clock's current time, so it has passed before
    // the read starts.
    auto late = l256.source.read(0, RenderMode::withDeadline(*clock.now - 1), 100);
    EXPECT_EQ(late.count, 8);
    EXPECT_FALSE(late.complete);
}

TEST(TowerLevelReads, ColumnLevelsComputeNothingPastTheirDeadline) {
    FakeClock clock;
    auto f = std::make_shared<FakeSource>();
    f->length = 1000;
    // One level of span 4 over a 1000-frame FakeSource at rate 100.
    auto t = summary::makeSpectrogramTower("t", towertest::sourceOf(f, 100.0), {4}, std::nullopt, std::nullopt,
                                           storage::TempFolder(), clock.fn());
    const auto &l4 = t->levelForSpan(4);
    // With the deadline passed and nothing stored, the level computes nothing: no columns and no
    // read of the base.
    auto late = l4.source.read(0, RenderMode::withDeadline(*clock.now - 1), 20);
    EXPECT_EQ(late.count, 0);
    EXPECT_TRUE(f->reads.empty());
    ASSERT_EQ(l4.source.read(0, RenderMode::complete(), 10).count, 10);
    size_t readsSoFar = f->reads.size();
    // With 10 columns stored, the late read serves them and reports incomplete without reading the
    // base again.
    auto served = l4.source.read(0, RenderMode::withDeadline(*clock.now - 1), 20);
    EXPECT_EQ(served.count, 10);
    EXPECT_FALSE(served.complete);
    EXPECT_EQ(f->reads.size(), readsSoFar);
    // Column 9 covers frames 36..39 and holds 39 = 4 × 10 − 1.
    EXPECT_EQ(towertest::valuesOf(served.data)[9], 39.0);
}

TEST(ComponentTowers, StereogramLevelsAreBinnedAndReassigningLevelsKeepPositions) {
    testsupport::AudioTempDir dir;
    testsupport::StderrLogCapture capture;
    // The rate-1 source sits at span 16, which the spans pass without meeting, so it is left over
    // and the warning is logged.
    auto st = summary::makeStereogramTower("st", {componentSource(100, 81, 16.0), componentSource(7, 81, 1.0)},
                                           std::nullopt, storage::TempFolder(dir.path()), foundation::Clock::now);
    std::vector<std::string> lines = capture.lines();
    auto warning = std::find_if(lines.begin(), lines.end(),
                                [](const std::string &l) { return l.find("1 sources left over") != std::string::npos; });
    ASSERT_NE(warning, lines.end()) << testing::PrintToString(lines);
    // The levels are built (and log their own lines) before the warning.
    EXPECT_TRUE(std::none_of(warning, lines.end(), [](const std::string &l) {
        return l.find("summariesOfAllSummaries[") != std::string::npos;
    })) << testing::PrintToString(lines);
    std::vector<int64_t> spans;
    for (const auto &l : st->levels()) spans.push_back(l.span);
    EXPECT_EQ(spans, (std::vector<int64_t>{1, 4, 32, 256}));
    auto r4 = st->levelForSpan(4).source.read(0, RenderMode::complete(), 100);
    // 100 columns in groups of 4 give 25, each with the 81 rows of the source's height.
    EXPECT_EQ(r4.count, 25);
    EXPECT_EQ(r4.data.rows(), 81);
    // Column 0 bins the values of columns 0..3, each rounded down to its bin.
    std::vector<double> weights(81, 0.0);
    // Values i / 100 for i = 0..3 bin to floor(0, 0.81, 1.62, 2.43) = 0, 0, 1, 2, so bin 0 expects
    // weight 2 and bins 1 and 2 weight 1.
    for (int64_t i = 0; i < 4; ++i) weights[size_t(std::floor(double(i) / 100.0 * 81.0))] += 1.0;
    for (int64_t bin = 0; bin < 81; ++bin)
        EXPECT_EQ(streams::ComponentMatrix::at(r4.data, bin, 0).weight, weights[size_t(bin)]) << "bin " << bin;

    auto re = summary::makeReassigningTower("re", componentSource(100, 80, 10.0), std::nullopt, summary::TempDir(),
                                            foundation::Clock::now);
    auto r16 = re->levelForSpan(16).source.read(0, RenderMode::complete(), 100);
    // ceil(100 / 16) = 7 columns, each 80 rows high like the source.
    EXPECT_EQ(r16.count, 7);
    EXPECT_EQ(r16.data.rows(), 80);
    // Column 1 of span 16 covers columns 16..31: their components stay apart, at their own positions.
    std::vector<int64_t> positions;
    for (int64_t row = 0; row < 80; ++row)
        if (streams::ComponentMatrix::at(r16.data, row, 1).weight > 0)
            positions.push_back(streams::ComponentMatrix::at(r16.data, row, 1).position);
    std::sort(positions.begin(), positions.end());
    // Each of the 16 source columns carries one component, so 16 distinct positions from 16 to 31
    // show that none merged.
    EXPECT_EQ(positions.size(), 16u);
    EXPECT_EQ(positions.front(), 16);
    EXPECT_EQ(positions.back(), 31);
}

TEST(OverviewSpans, FiveTimesTheCoarsestThenFourTimesUpToTheLargest) {
    struct Case {
        int64_t coarsest, largest;
        std::vector<int64_t> spans;
    };
    // 256 gives 1280 then 5120, so 1279 gives none and 5119 only 1280. 16384 gives 81920, 327680
    // and 1310720, since the next, 5242880, passes 4000000.
    for (const Case &c : {Case{256, 1279, {}}, Case{256, 1280, {1280}}, Case{256, 5119, {1280}},
                          Case{256, 5120, {1280, 5120}}, Case{16384, 4000000, {81920, 327680, 1310720}}})
        EXPECT_EQ(summary::overviewSpans(c.coarsest, c.largest), c.spans) << c.coarsest << " to " << c.largest;
}

// A stereogram tower with overview levels up to 6000 base columns: spans
// 1280 and 5120 above its own 256. The level rule keeps the span-256 level up
// to 1279 base columns a column (four times its span and more); from 1280
// on it takes an overview level, each of whose columns bins every base
// column of its stretch (the weights of the base columns' one component
// each add up to the stretch's length).
TEST(ComponentTowers, OverviewLevelsSummariseEveryColumnOfTheirStretch) {
    testsupport::AudioTempDir dir;
    auto st = summary::makeStereogramTower("st", {componentSource(3000, 81, 16.0)}, std::nullopt,
                                           storage::TempFolder(dir.path()), foundation::Clock::now, 6000);
    std::vector<int64_t> spans;
    for (const auto &l : st->levels()) spans.push_back(l.span);
    EXPECT_EQ(spans, (std::vector<int64_t>{1, 4, 32, 256, 1280, 5120}));
    // Only the first four levels are the tower's own; 1280 and 5120 are overview levels above
    // them.
    EXPECT_EQ(st->ownLevelCount(), 4);
    EXPECT_EQ(st->levelForSpan(1279).span, 256);
    EXPECT_EQ(st->levelForSpan(1280).span, 1280);
    EXPECT_EQ(st->levelForSpan(6000).span, 5120);
    auto totalWeights = [](const streams::ComponentReadResult &r) {
        std::vector<double> out;
        for (int64_t c = 0; c < r.count; ++c) {
            double w = 0.0;
            for (int64_t bin = 0; bin < r.data.rows(); ++bin) w += streams::ComponentMatrix::at(r.data, bin, c).weight;
            out.push_back(w);
        }
        return out;
    };
    EXPECT_EQ(totalWeights(st->levelForSpan(1280).source.read(0, RenderMode::complete(), 10)),
              (std::vector<double>{1280.0, 1280.0, 440.0}));
    EXPECT_EQ(totalWeights(st->levelForSpan(5120).source.read(0, RenderMode::complete(), 10)),
              (std::vector<double>{3000.0}));
}

}  // namespace

namespace {

// Used for the clock advance per budgeted read and for the step budget below.
constexpr int64_t nsPerMs = 1000000;

// Every level's values, read whole in the complete mode.
std::vector<std::vector<double>> levelValues(const SummaryTower &t) {
    std::vector<std::vector<double>> out;
    for (const auto &level : t.levels())
        out.push_back(towertest::valuesOf(level.source.read(0, RenderMode::complete(), 1 << 20).data));
    return out;
}

TEST(TowerWork, StepsUnderTheClockComputeOnlyWhatTheBaseReadAndEndAsOneGo) {
    constexpr int64_t length = 10000;
    const std::vector<int64_t> spans = summary::spectrogramSpans;
    auto whole = std::make_shared<FakeSource>();
    whole->length = length;
    auto reference = summary::makeSpectrogramTower("one-go", towertest::sourceOf(whole, 100.0), spans, std::nullopt,
                                                   std::nullopt, storage::TempFolder(), foundation::Clock::now);
    // Reference values from a tower over the same data, computed with no budget.
    const auto expected = levelValues(*reference);

    // Each read of the base under a budget (its computing) costs a
    // millisecond and gives 1000 frames at most; reading back what it has
    // given costs nothing.
    FakeClock clock;
    auto base = std::make_shared<FakeSource>();
    base->length = length;
    base->perRead = 1000;
    // Advances the clock only for reads not in complete mode, so budgeted base reads cost time and
    // the upper levels' complete-mode reads cost none.
    base->onRead = [&] {
        if (base->modes.back().kind() != RenderMode::Kind::Complete) clock.advance(nsPerMs);
    };
    auto tower = summary::makeSpectrogramTower("stepped", towertest::sourceOf(base, 100.0), spans, std::nullopt,
                                               std::nullopt, storage::TempFolder(), clock.fn());
    summary::TowerWork work = summary::towerWork(tower, 1, true, std::nullopt);
    int steps = 0;
    size_t checked = 0;
    // Steps the work with a 2 ms budget until it reports complete, capped at 1000 steps.
    for (; steps < 1000 && !summary::workTower(work, 4096, 2 * nsPerMs, clock.fn()).isComplete(); ++steps) {
        // The levels above read the base in the complete mode, only over
        // what its own budgeted reads delivered.
        for (size_t i = std::exchange(checked, base->reads.size()); i < base->reads.size(); ++i) {
            if (base->modes[i].kind() != RenderMode::Kind::Complete) continue;
            const auto [start, count] = base->reads[i];
            // A complete-mode read must not reach past what the base has filled; start + count is
            // capped at length since a read may ask past the end.
            ASSERT_LE(std::min(start + count, length), tower->fill(0).position) << "step " << steps;
        }
    }
    EXPECT_LT(steps, 1000);
    // Stepping must give the same values as the one-go tower at every level.
    EXPECT_EQ(levelValues(*tower), expected);
}

}  // namespace
