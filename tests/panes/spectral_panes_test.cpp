/*
 * Checks the spectral pane drawing functions against made-up column and audio sources. Each source
 * is a lambda that clips the requested range to frames 0 up to its length and builds only that
 * stretch, so reads past the end come back short or empty. `workOf` wraps a source in a one-level
 * tower whose progress is set complete by hand, so the drawings read it directly with no work run.
 * The cases cover image panes and their sample grid, point panes and their column times, refusal
 * of the wrong column type, the centred audio frame, stereogram overview columns, and the tracked
 * detail pane.
 */
#include "panes/SpectralPanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "summary/SummaryTower.h"
#include "tests/render/svg_check.h"
#include "tests/spectral/sources.h"
#include "tests/support/audio_fixtures.h"

namespace {

using foundation::ComponentSummary;
using foundation::RealMatrix;
using foundation::StorageOrder;
using protocol::PaneRole;
using panes::RealTime;
using streams::RenderMode;

const double columnRate = 100.0;

// A base source of `available` columns of 4 rows: column i holds i in every row.
streams::ColumnSource realColumns(int64_t available) {
    // Four rows, each value equal to its base column (ix[0] is the column and ix[1] the row); a
    // start of -3 with count 5 reads columns 0 and 1, and a start at or past `available` gives n =
    // 0.
    return {RealTime(), columnRate, 4, [available](int64_t start, const RenderMode &, int64_t count) {
                const int64_t s = std::max<int64_t>(start, 0), e = std::min(start + count, available);
                const int64_t n = std::max<int64_t>(e - s, 0);
                return streams::ReadResult{
                    s,
                    RealMatrix::tabulate(StorageOrder::ColumnMajor, RealMatrix::dims2(StorageOrder::ColumnMajor, 4, n),
                                         [s](const std::vector<int64_t> &ix) { return double(s + ix[0]); }),
                    n, true};
            }};
}

// Two rows of component summaries; the first field is 0.25 times (row + 1) and the last is the
// base column, so a cell can be traced back to where it was read.
streams::ComponentSource componentColumns(int64_t available) {
    return {RealTime(), columnRate, 2, [available](int64_t start, const RenderMode &, int64_t count) {
                const int64_t s = std::max<int64_t>(start, 0), e = std::min(start + count, available);
                const int64_t n = std::max<int64_t>(e - s, 0);
                using M = streams::ComponentMatrix;
                return streams::ComponentReadResult{
                    s,
                    M::tabulate(StorageOrder::ColumnMajor, M::dims2(StorageOrder::ColumnMajor, 2, n),
                                [s](const std::vector<int64_t> &ix) {
                                    return ComponentSummary{0.25 * double(ix[1] + 1), 7, double(s + ix[0])};
                                }),
                    n, true};
            }};
}

template <class Source>
summary::TowerWork workOf(const Source &base) {
    // A single level at the column rate with the base's own height.
    auto tower = summary::BasicSummaryTower<Source>::make("1/test", {{columnRate, base.height, base}}, {1}, true, nullptr);
    summary::TowerWork w;
    w.rate = columnRate;
    w.tower = tower;
    // No work ever runs on this tower, so its progress is marked complete here.
    w.status->progress = summary::Progress::complete();
    return w;
}

// A pane 200 units wide, a column per unit, starting at column 10.
panes::PaneValues pane() {
    // The centre at frame 110 with 200 units of one frame each puts the pane's start at frame 10
    // (110 - 100).
    panes::PaneValues v;
    v.width = 200.0;
    v.height = 100.0;
    v.position.timePerUnit = RealTime::fromFrames(columnRate, 1);
    v.position.centre = RealTime::fromFrames(columnRate, 110);
    return v;
}

TEST(SpectralPanes, ImagePaneCarriesItsGrid) {
    const RealTime drawStart = RealTime::fromFrames(columnRate, -2);
    protocol::RegionView view;
    panes::ImagePaneStyle style;
    style.background = true;
    // With the drawing start at frame -2, the pane's column 10 maps to base column 12, so the 150
    // available columns leave 150 - 12 = 138 to show.
    panes::drawImagePane(view, panes::imageTower(workOf(realColumns(150)), drawStart), pane(), style,
                         foundation::Clock::now);
    EXPECT_TRUE(view.complete);
    EXPECT_EQ(view.role, PaneRole::Background);
    EXPECT_EQ(view.disposition, protocol::PaneDisposition::Flexible);
    ASSERT_TRUE(view.pane);
    const RealMatrix &m = std::get<protocol::MatrixPane>(*view.pane).matrix;
    // The pane starts at column 10 drawn at -2: base column 12 to the end (150).
    ASSERT_EQ(m.columns(), 138);
    EXPECT_EQ(m.rows(), 4);
    EXPECT_EQ(RealMatrix::at(m, 3, 0), 12.0);
    ASSERT_EQ(view.layers.size(), 1u);
    const auto &grid = std::get<protocol::layer::SampleGrid>(view.layers.front());
    // The grid starts at the pane's own start, not at the base column it maps to.
    EXPECT_EQ(grid.start, RealTime::fromFrames(columnRate, 10));
    EXPECT_EQ(grid.hop, RealTime::fromFrames(columnRate, 1));
    EXPECT_EQ(grid.stride, 1);
    EXPECT_TRUE(grid.preferLogLevel);
    EXPECT_FALSE(grid.yRange);
}

TEST(SpectralPanes, ImagePaneWithoutColumnsSendsNothing) {
    protocol::RegionView view;
    // Only 5 columns exist and the pane starts at column 10, so the read is empty: no pane and no
    // grid layer are sent. The role stays Content because the default style has no background.
    panes::drawImagePane(view, panes::imageTower(workOf(realColumns(5)), RealTime()), pane(), {},
                         foundation::Clock::now);
    EXPECT_EQ(view.role, PaneRole::Content);
    EXPECT_FALSE(view.pane);
    EXPECT_TRUE(view.layers.empty());
}

TEST(SpectralPanes, PointsPaneTakesColumnTimes) {
    protocol::RegionView view;
    panes::drawPointsPane(view, panes::pointsTower(workOf(componentColumns(1000)), RealTime()), pane(),
                          render::PointTime::Column, foundation::Clock::now);
    ASSERT_TRUE(view.pane);
    const auto &p = std::get<protocol::PointsPane>(*view.pane).points;
    EXPECT_EQ(p.order, StorageOrder::ColumnMajor);
    ASSERT_EQ(p.columns(), 200);
    // Row 1 and column 5 read base column 15 with first field 0.25 * 2 = 0.5. The source's middle
    // field of 7 comes back as the ticks of frame 15, because column point times replace it.
    EXPECT_EQ(streams::ComponentMatrix::at(p, 1, 5), (ComponentSummary{0.5, RealTime::fromFrames(columnRate, 15).ticks(), 15.0}));
    const auto &grid = std::get<protocol::layer::SampleGrid>(view.layers.front());
    EXPECT_FALSE(grid.preferLogLevel);
    EXPECT_EQ(grid.start, RealTime::fromFrames(columnRate, 10));
}

TEST(SpectralPanes, TowerOfOtherColumnsIsRefused) {
    // A tower over real columns cannot give point panes, which need component columns.
    EXPECT_THROW(panes::pointsTower(workOf(realColumns(5)), RealTime()), foundation::Fail);
}

// Audio of `channels` rows of a 440 Hz tone at 24 kHz (the second channel
// silent), read from a row-major source.
streams::RandomAccess tone(int64_t frames, int64_t channels) {
    // Only row 0 holds the sine and any other channel stays zero; an empty read goes through
    // `emptyResult` rather than building a matrix from zero-length rows.
    return {RealTime(), 24000.0, channels, [frames, channels](int64_t start, const RenderMode &, int64_t count) {
                const int64_t s = std::max<int64_t>(start, 0), e = std::min(start + count, frames);
                const int64_t n = std::max<int64_t>(e - s, 0);
                std::vector<std::vector<double>> rows(size_t(channels), std::vector<double>(size_t(n), 0.0));
                for (int64_t i = 0; i < n; ++i)
                    rows[0][size_t(i)] = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(s + i) / 24000.0);
                if (n == 0) return streams::emptyResult(s, channels, StorageOrder::RowMajor);
                return streams::ReadResult{s, RealMatrix::fromVectorList(std::move(rows), StorageOrder::RowMajor), n, true};
            }};
}

TEST(SpectralPanes, CentredFrameIsTheChannelMeanWithZerosOutside) {
    // Centred on frame 10: frames -1014 .. 1033, the first 1014 outside.
    panes::CentredFrame f = panes::centredFrame(tone(100000, 2), 2048, RealTime::fromFrames(24000.0, 10),
                                                RenderMode::complete());
    ASSERT_EQ(f.samples.size(), 2048u);
    EXPECT_TRUE(f.complete);
    for (size_t i = 0; i < 1014; ++i) ASSERT_EQ(f.samples[i], 0.0) << i;
    // Sample 1014 + 7 is frame 7. The mean of 0.5 sin and the silent channel's 0 is 0.25 sin.
    EXPECT_DOUBLE_EQ(f.samples[1014 + 7], 0.25 * std::sin(2.0 * std::numbers::pi * 440.0 * 7.0 / 24000.0));
}

// 10 s of stereo audio at 8 kHz: a quiet 440 Hz tone in both channels
// (centred: every stereogram column has its weight in bin 40), and a 0.2-s
// 1 kHz burst in the left channel alone from 2.5 s (bin 0).
streams::RandomAccess centredToneWithLeftBurst() {
    const double rate = 8000.0;
    std::vector<std::vector<double>> channels(2, spectral_test::sine(80000, 440.0, rate, 0.1));
    // The burst runs from frame 20000 to 21600 at 8 kHz, that is 2.5 s to 2.7 s, and goes into
    // channel 0 only.
    for (int64_t i = 20000; i < 21600; ++i)
        channels[0][size_t(i)] += 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / rate);
    return spectral_test::channelSource(std::move(channels), rate);
}

// The stereogram pane at 6 s a unit: 1500 base columns (250 a second) a
// unit, more than four times the tower's coarsest span (256). Each drawn
// column stands for 1280 base columns, 5.12 s, and holds a summary of all
// of them: the burst shows in the first column, at bin 0, and not in the
// second. (Showing the first span-256 column of each stretch, the first
// column shows 0 to 1.02 s and misses the burst, whose frames reach column
// 2 of that level alone.)
TEST(SpectralPanes, StereogramOverviewColumnsSummariseTheirWholeStretch) {
    testsupport::AudioTempDir dir;
    panes::PipelineInputs in;
    in.regionId = 1;
    in.regionName = "1/burst";
    in.frames = centredToneWithLeftBurst();
    in.tempDir = storage::TempFolder(dir.path());
    in.durationHint = RealTime::fromSeconds(10.0);
    in.clock = foundation::Clock::now;
    const panes::ModePipeline mode = panes::stereogramPipeline().build(in);
    const auto &pane = std::get<panes::TowerPane<panes::PaneKind::Stereogram>>(mode.work->pane());
    panes::PaneValues v;
    v.width = 100.0;
    v.height = 100.0;
    // Centred at 300 s, with 100 units of 6 s each, the pane starts at 0 s and covers 600 s, well
    // past the 10 s of audio.
    v.position = {RealTime::fromSeconds(300.0), RealTime::fromSeconds(6.0)};
    protocol::RegionView view;
    panes::drawSpectralKind(view, pane.tower, pane.drawing, false, v, foundation::Clock::now);
    ASSERT_TRUE(view.pane);
    EXPECT_TRUE(view.complete);
    const auto &grid = std::get<protocol::layer::SampleGrid>(view.layers.front());
    // At 250 base columns a second, 1280 columns make 5.12 s a drawn column, so the 2.5 s burst
    // falls wholly inside column 0.
    EXPECT_EQ(grid.hop, RealTime::fromFrames(250.0, 1280));
    const auto &points = std::get<protocol::PointsPane>(*view.pane).points;
    ASSERT_EQ(points.rows(), 81);
    ASSERT_GE(points.columns(), 2);
    double left[2] = {0.0, 0.0}, centre[2] = {0.0, 0.0};
    for (int64_t c = 0; c < 2; ++c)
        for (int64_t row = 0; row < 81; ++row) {
            const ComponentSummary &p = streams::ComponentMatrix::at(points, row, c);
            (p.value < 1.0 / 81.0 ? left : centre)[c] += p.weight;
        }
    EXPECT_GT(centre[0], 0.0);
    EXPECT_GT(centre[1], 0.0);
    EXPECT_GT(left[0], 0.0) << "the burst's column";
    EXPECT_EQ(left[1], 0.0);
}

TEST(SpectralPanes, TrackedDetailNeedsATrackedLocation) {
    panes::PaneSubject subject;
    // 48000 frames at 24 kHz make 2 s of the 440 Hz tone, read in frames of 2048.
    panes::TrackedDetailSource source{tone(48000, 1), 2048, {55.0, 1760.0, true}};
    panes::PaneValues v;
    v.width = 800.0;
    v.height = 300.0;
    v.position = {RealTime(), RealTime::fromSeconds(0.1)};
    protocol::RegionView none;
    // With no tracked location in the subject there is nothing to draw, yet the view is still
    // complete and keeps its annotation role.
    panes::drawTrackedDetailPane(none, subject, source, v);
    EXPECT_FALSE(none.pane);
    EXPECT_TRUE(none.complete);
    EXPECT_EQ(none.role, PaneRole::Annotation);
    EXPECT_EQ(none.disposition, protocol::PaneDisposition::Flexible);

    // 1 s at 24 kHz is frame 24000, and the 440 Hz tone there is labelled A4; the checks look for
    // both strings in the SVG text.
    subject.trackedLocation = panes::TrackedLocation{RealTime::fromSeconds(1.0), 0.5};
    protocol::RegionView view;
    panes::drawTrackedDetailPane(view, subject, source, v);
    ASSERT_TRUE(view.pane);
    EXPECT_TRUE(view.complete);
    const std::string svg = std::get<protocol::SvgPane>(*view.pane).text;
    EXPECT_NE(svg.find(">A4<"), std::string::npos);
    EXPECT_NE(svg.find(">frame 24000<"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, "tracked_pane"));
}

}  // namespace
