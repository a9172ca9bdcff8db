// The pitch track and vectrogram regions' drawing states over a tone of
// twelve equal harmonics of 220 Hz, 3 s long with 1 s of silence around it:
// their column work, their panes and whether a pane is final.
#include "panes/PitchTrackPanes.h"
#include "panes/Pipelines.h"
#include "panes/RegionRendering.h"
#include "panes/VectrogramPanes.h"
#include "render/SvgText.h"
#include "render/VectrogramDrawing.h"
#include "summary/RegionWork.h"
#include "tests/panes/HarmonicTone.h"
#include "tests/render/svg_check.h"
#include "tests/spectral/sources.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace panes;
using panetest::toneSource;
using panetest::wholePane;
using foundation::RealTime;

namespace {

constexpr double R = panetest::toneRate;

void workToEnd(const summary::ColumnWork &w) {
    for (int i = 0; i < 10000 && !w.status->progress.isComplete(); ++i)
        summary::RegionWork::columns(w, 1000000000);
    ASSERT_TRUE(w.status->progress.isComplete());
}

// The pen positions of a compacted path.
std::vector<render::Svg::Point> penPositions(const std::vector<render::Svg::PathItem> &items) {
    using C = render::Svg::PathItem::Command;
    std::vector<render::Svg::Point> out;
    render::Svg::Point pen;
    for (const render::Svg::PathItem &i : items) {
        if (i.command == C::MoveTo) pen = i.relative ? render::Svg::Point{pen.x + i.point.x, pen.y + i.point.y} : i.point;
        if (i.command == C::HLineTo) pen.x = i.relative ? pen.x + i.h() : i.h();
        if (i.command == C::VLineTo) pen.y = i.relative ? pen.y + i.v() : i.v();
        if (i.command == C::LineTo) {
            for (const render::Svg::Point &p : i.points) {
                pen = i.relative ? render::Svg::Point{pen.x + p.x, pen.y + p.y} : p;
                out.push_back(pen);
            }
            continue;
        }
        out.push_back(pen);
    }
    return out;
}

double semitones(double f) { return 69.0 + 12.0 * std::log2(f / 440.0); }

// The pane's drawing made from every trail of every set of its range at once.
std::string allTrailsAtOnce(const VectrogramRenderer &r, const PaneValues &v) {
    const ColumnRange range = paneColumns(v, r.analysis().columnRate, r.analysis().origin);
    auto sets = r.analysis().columns->read(range.first, streams::RenderMode::nonBlocking(), range.count);
    std::vector<render::VectrogramDrawing::Trail> trails;
    for (const analysis::Vectrogram::Trail &t : analysis::Vectrogram::assembleTrails(sets.data)) {
        trails.push_back({t.peakMagnitude, {}});
        for (const analysis::Vectrogram::Point &p : t.points)
            trails.back().points.push_back({p.time, p.frequency, p.magnitude});
    }
    const render::VectrogramDrawing::Pane pane{v.start(), v.position.timePerUnit, v.width, v.height,
                                               VectrogramRenderer::rounding};
    return render::Svg::toText(
        render::Svg::Document{render::VectrogramDrawing::draw(trails, pane), {v.width, v.height}});
}

PaneValues paneOver(double start, double seconds, const streams::RenderMode &mode) {
    PaneValues v = wholePane();
    v.position = Position{RealTime::fromSeconds(start + seconds / 2), RealTime::fromSeconds(seconds / 800)};
    v.mode = mode;
    return v;
}

}  // namespace

TEST(PitchTrackRenderer, TracksTheToneAndNothingElse) {
    auto r = PitchTrackRenderer::create(toneSource(), 1, foundation::Clock::now);
    summary::ColumnWork w = r->work();
    workToEnd(w);
    auto cols = r->track().columns->read(0, streams::RenderMode::nonBlocking(), std::nullopt);
    const int64_t frames = (int64_t(5 * R) + 1024 + 255) / 256;  // the last ones short
    EXPECT_EQ(cols.count, frames);
    for (int64_t i = 0; i < cols.count; ++i) {
        const double t = 256.0 * double(i) / R, v = foundation::RealMatrix::at(cols.data, 0, i);
        if (t > 1.15 && t < 3.85) {
            EXPECT_NEAR(v, 57.0, 0.2) << t;
            EXPECT_GT(foundation::RealMatrix::at(cols.data, 1, i), 0.0) << t;
        }
        if (t < 0.85 || t > 4.15) {
            EXPECT_EQ(v, 0.0) << t;
        }
    }
}

TEST(PitchTrackRenderer, PaneIsIncompleteUntilTheTrackCoversIt) {
    auto r = PitchTrackRenderer::create(toneSource(), 2, foundation::Clock::now);
    PaneDrawing before = r->render(wholePane(), foundation::Clock::now);
    EXPECT_FALSE(before.complete);
    workToEnd(r->work());
    PaneDrawing after = r->render(wholePane(), foundation::Clock::now);
    EXPECT_TRUE(after.complete);
    const std::string svg = render::Svg::toText(after.document);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, "pitch_track_tone"));
    // The tone's run: its line lies at semitone 57, 24 / 60 of the height,
    // from 1 s on (x 160) once the onset's first frames are past; the onset
    // and the end of the tone may leave runs of a frame or two.
    // The compacted line keeps a pen position where the curve moves.
    std::vector<render::Svg::Point> longest;
    const auto extent = [](const std::vector<render::Svg::Point> &l) {
        return l.empty() ? 0.0 : l.back().x - l.front().x;
    };
    for (const render::Svg::Element &e : after.document.elements) {
        if (e.attributes.front() != render::Svg::strokeBlack()) continue;
        std::vector<render::Svg::Point> line = penPositions(std::get<render::Svg::Path>(e.shape).items);
        if (extent(line) > extent(longest)) longest = line;
        if (extent(line) < 10.0) {
            EXPECT_TRUE(std::abs(line.front().x - 160.0) < 10.0 || std::abs(line.front().x - 640.0) < 10.0);
        }
    }
    ASSERT_GT(extent(longest), 400.0);
    EXPECT_NEAR(longest.front().x, 160.0, 5.0);
    EXPECT_NEAR(longest.back().x, 640.0, 5.0);
    for (const render::Svg::Point &p : longest) {
        if (p.x > 200.0 && p.x < 600.0) {
            EXPECT_NEAR(p.y, 24.0 * 500 / 60, 0.2 * 500 / 60);
        }
    }
}

TEST(PitchTrackRenderer, LogsItsRates) {
    testsupport::expectLog(
        "pitchpeak", [] { PitchTrackRenderer::create(toneSource(), 3, foundation::Clock::now); },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"PitchTrackRenderer.new: source rate 24000, peak stream rate 93.75, "
                                              "pitch track stream rate 93.75"});
        });
}

TEST(VectrogramRenderer, HarmonicsGiveTrailsAcrossTheTone) {
    auto r = VectrogramRenderer::create(toneSource(), 4, foundation::Clock::now);
    workToEnd(r->work());
    auto sets = r->analysis().columns->read(0, streams::RenderMode::nonBlocking(), std::nullopt);
    std::vector<analysis::Vectrogram::Trail> trails = analysis::Vectrogram::assembleTrails(sets.data);
    for (int h = 4; h <= 12; ++h) {
        const double target = semitones(220.0 * h);
        bool found = false;
        for (const auto &t : trails) {
            if (t.points.size() < 200) continue;  // over 2 s
            bool near = true;
            for (size_t i = 10; i + 10 < t.points.size(); ++i)
                near = near && std::abs(semitones(t.points[i].frequency) - target) < 0.1;
            found = found || near;
        }
        EXPECT_TRUE(found) << 220 * h << " Hz";
    }
}

TEST(VectrogramRenderer, PaneIsIncompleteUntilAnalysedAndLogsItsTrails) {
    testsupport::expectLog(
        "vectrogram",
        [] {
            auto r = VectrogramRenderer::create(toneSource(), 5, foundation::Clock::now);
            if (r->render(wholePane(), foundation::Clock::now).complete) std::_Exit(2);
            workToEnd(r->work());
            PaneDrawing d = r->render(wholePane(), foundation::Clock::now);
            if (!d.complete) std::_Exit(3);
            if (d.document.elements.size() < 9) std::_Exit(4);
            if (!rendertest::wellFormedSvg(render::Svg::toText(d.document), "vectrogram_tone")) std::_Exit(5);
        },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"Vectrogram.render: requested start 0, duration 5, timePerUnit 0.00625, "
                                              "width 800, height 500, dpi 96, mode non-blocking",
                                              "Vectrogram.renderHarmonic: retrieved 0 trails from 0 peak sets",
                                              "Vectrogram.work: advanced by from 0 to",
                                              "Vectrogram.renderHarmonic: retrieved"});
        });
}

// The pane's sets are read from the store a few hundred at a time and each
// group of trails is drawn as it closes: the same document as drawing every
// trail of every set read at once, for panes that start before the sound, at
// 0 and inside it, narrower and wider than one read.
TEST(VectrogramRenderer, DrawingSetByReadEqualsDrawingAllTrailsAtOnce) {
    auto r = VectrogramRenderer::create(toneSource(), 7, foundation::Clock::now);
    workToEnd(r->work());
    struct Case {
        double start, seconds;
        bool tone;  // the pane shows some of the tone
    } cases[] = {{0.0, 5.0, true}, {1.3, 2.0, true}, {-1.0, 3.0, true}, {2.0, 0.5, true}, {4.9, 2.0, false}};
    for (const Case &c : cases) {
        PaneValues v = wholePane();
        v.position = Position{RealTime::fromSeconds(c.start + c.seconds / 2), RealTime::fromSeconds(c.seconds / 800)};
        const std::string expected = allTrailsAtOnce(*r, v);
        const PaneDrawing d = r->render(v, foundation::Clock::now);
        EXPECT_EQ(render::Svg::toText(d.document), expected) << c.start;
        EXPECT_TRUE(d.complete) << c.start;
        EXPECT_EQ(d.document.elements.size() >= 9, c.tone) << c.start;
    }
}

TEST(VectrogramRenderer, SourceMustBeMono24kHz) {
    EXPECT_THROW(VectrogramRenderer::create(spectral_test::monoSource(std::vector<double>(10), 44100.0), 6,
                                            foundation::Clock::now),
                 foundation::Fail);
}

TEST(ColumnPanePipelines, BuildTheRegionsRenderersAndTheirPanes) {
    PaneSubject subject;
    subject.regionName = "8/r-x";
    struct Case {
        VisualMode mode;
        const char *analysisName;
        PaneKind kind;
        size_t scales;
    } cases[] = {{VisualMode::PitchTrack, "PitchTrackBackgroundSpectrogram.new", PaneKind::PitchTrack, 2},
                 {VisualMode::Vectrogram, "Vectrogram.new", PaneKind::Vectrogram, 1}};
    for (const Case &c : cases) {
        std::optional<PipelineConstructor> k = pipelineConstructor(c.mode);
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(k->analysisName, c.analysisName);
        PipelineInputs in{8, "8/r-x", toneSource(), toneSource(), storage::TempFolder(), std::nullopt, {}, {},
                          foundation::Clock::now};
        ModePipeline p = k->build(in);
        ASSERT_TRUE(p.work);
        EXPECT_EQ(p.work->kind(), c.kind);
        EXPECT_EQ(p.scales.size(), c.scales);
        EXPECT_TRUE(p.trackedDetail.has_value());
        const summary::ColumnWork *columns = nullptr;
        if (auto *t = std::get_if<PitchTrackPane>(&p.work->pane())) columns = t->drawing ? &t->columns : nullptr;
        if (auto *v = std::get_if<VectrogramPane>(&p.work->pane())) columns = v->drawing ? &v->columns : nullptr;
        ASSERT_TRUE(columns);
        EXPECT_EQ(p.work->endActions(), 1u);

        // The region's pane: not final before its work, final after.
        protocol::RegionView before = renderRegionView(*p.work, subject, wholePane(), foundation::Clock::now);
        EXPECT_FALSE(before.complete);
        ASSERT_TRUE(before.pane.has_value());
        workToEnd(*columns);
        protocol::RegionView after = renderRegionView(*p.work, subject, wholePane(), foundation::Clock::now);
        EXPECT_TRUE(after.complete);
        ASSERT_TRUE(after.pane.has_value());
        EXPECT_TRUE(rendertest::wellFormedSvg(std::get<protocol::SvgPane>(*after.pane).text));
    }
}

// Under a budget a drawing reads sets while its clock is before the
// deadline, one read of 16 sets past it at most, and the next drawing of the
// pane goes on where it stopped: drawn in turns, the final drawing is the
// one of every trail at once, and the turns read each set once (a clock read
// at the start and one after each read of sets, so the reads of the clock
// over all turns are the pane's reads of sets plus at most two a turn).
TEST(VectrogramRenderer, BudgetedDrawingsGoOnWhereTheLastStoppedToTheSameFinalDrawing) {
    auto r = VectrogramRenderer::create(toneSource(), 8, foundation::Clock::now);
    workToEnd(r->work());
    constexpr int64_t perRead = 16;
    struct Case {
        double start, seconds;
        int64_t budget;  // clock ticks
    } cases[] = {{0.0, 5.0, 3}, {1.3, 2.0, 1}, {-1.0, 3.0, 5}, {0.0, 5.0, 0}};
    for (const Case &c : cases) {
        const PaneValues v = paneOver(c.start, c.seconds, streams::RenderMode::withBudget(c.budget));
        const int64_t sets = paneColumns(v, r->analysis().columnRate, r->analysis().origin).count;
        testsupport::CountingClock clock(1, 1000);
        PaneDrawing d;
        int64_t turns = 0;
        do {
            const int64_t before = clock.readings();
            d = r->render(v, clock.fn(), perRead);
            ++turns;
            EXPECT_LE(clock.readings() - before, std::max<int64_t>(c.budget, 1) + 1) << c.start << " turn " << turns;
        } while (!d.complete && turns < 1000);
        ASSERT_TRUE(d.complete) << c.start;
        EXPECT_GE(turns, (sets / perRead) / std::max<int64_t>(c.budget, 1)) << c.start;
        EXPECT_LE(clock.readings(), (sets + perRead - 1) / perRead + 2 * turns) << c.start;
        EXPECT_EQ(render::Svg::toText(d.document), allTrailsAtOnce(*r, v)) << c.start;
    }
}

// A drawing under way is let go when another pane is drawn, one drawn while
// the analysis is under way goes on over the sets that came since, and a
// final one is drawn again without reading: each pane's final drawing is
// still that of every trail at once.
TEST(VectrogramRenderer, BudgetedDrawingFollowsItsPaneAndTheGrowingAnalysis) {
    auto r = VectrogramRenderer::create(toneSource(), 9, foundation::Clock::now);
    const PaneValues a = paneOver(0.0, 5.0, streams::RenderMode::withBudget(2));
    const PaneValues b = paneOver(1.3, 2.0, streams::RenderMode::withBudget(2));
    testsupport::CountingClock clock(1, 1000);
    EXPECT_FALSE(r->render(a, clock.fn(), 16).complete);  // nothing analysed yet
    const summary::ColumnWork w = r->work();
    for (int step = 0; step < 20 && !w.status->progress.isComplete(); ++step) {
        summary::RegionWork::columns(w, 2000000);
        for (int turn = 0; turn < 3; ++turn) {
            const bool analysed = w.status->progress.isComplete();
            EXPECT_TRUE(!r->render(a, clock.fn(), 16).complete || analysed);
        }
    }
    workToEnd(w);
    auto drawToTheEnd = [&](const PaneValues &v) {
        PaneDrawing d = r->render(v, clock.fn(), 16);
        for (int turn = 0; turn < 1000 && !d.complete; ++turn) d = r->render(v, clock.fn(), 16);
        EXPECT_TRUE(d.complete);
        return render::Svg::toText(d.document);
    };
    EXPECT_FALSE(r->render(b, clock.fn(), 16).complete);
    EXPECT_EQ(drawToTheEnd(a), allTrailsAtOnce(*r, a));
    // The final drawing is kept while its pane is drawn again.
    const int64_t before = clock.readings();
    EXPECT_TRUE(r->render(a, clock.fn(), 16).complete);
    EXPECT_EQ(clock.readings() - before, 1);
    EXPECT_EQ(drawToTheEnd(b), allTrailsAtOnce(*r, b));
    EXPECT_EQ(drawToTheEnd(a), allTrailsAtOnce(*r, a));
}
