// The pitch track and vectrogram regions' drawing states over a tone of
// twelve equal harmonics of 220 Hz, 3 s long with 1 s of silence around it:
// their column work, their panes and whether a pane is final.
#include "state/PitchTrackRenderer.h"
#include "state/VectrogramRenderer.h"
#include "state/Pipelines.h"
#include "state/RegionCreation.h"
#include "state/RegionRendering.h"
#include "scheduler/RegionWork.h"
#include "state/Regions.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include "render/SvgText.h"
#include "summary/RegionWork.h"
#include "tests/render/svg_check.h"
#include "tests/spectral/sources.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace state;
using foundation::RealTime;

namespace {

// The tone's sample rate; the vectrogram refuses any source that is not mono at 24 kHz.
constexpr double R = 24000.0;

// 5 s of samples that are silent except from 1 s to 4 s, where twelve harmonics of 220 Hz, each at
// amplitude 0.05, are summed.
std::vector<double> harmonicTone() {
    std::vector<double> s(size_t(5 * R), 0.0);
    for (size_t n = size_t(R); n < size_t(4 * R); ++n)
        for (int h = 1; h <= 12; ++h) s[n] += 0.05 * std::sin(2.0 * std::numbers::pi * 220.0 * h * double(n) / R);
    return s;
}

// A function-local static, so the tone is built once and every test shares it.
const streams::RandomAccess &toneSource() {
    static const streams::RandomAccess source = spectral_test::monoSource(harmonicTone(), R);
    return source;
}

// The whole 5 s over 800 x 500.
PaneValues wholePane() {
    PaneValues v;
    v.width = 800, v.height = 500;
    v.position = Position{RealTime::fromSeconds(2.5), RealTime::fromSeconds(5.0 / 800)};
    // In non-blocking mode, a pane drawn before the work is done comes back incomplete instead of
    // waiting.
    v.mode = streams::RenderMode::nonBlocking();
    return v;
}

// Calls the column work with a 1 s budget at most 10000 times, then asserts that it finished.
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
    // MoveTo, HLineTo and VLineTo each leave one pen position, and LineTo leaves one for each of
    // its points. Relative items add to the pen; absolute ones replace the coordinate.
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

// The MIDI note number: 440 Hz is 69 and 220 Hz is 57, the value the pitch track holds while the
// tone sounds.
double semitones(double f) { return 69.0 + 12.0 * std::log2(f / 440.0); }

}  // namespace

TEST(PitchTrackRenderer, TracksTheToneAndNothingElse) {
    auto r = PitchTrackRenderer::create(toneSource(), 1);
    summary::ColumnWork w = r->work();
    workToEnd(w);
    auto cols = r->track().columns->read(0, streams::RenderMode::nonBlocking(), std::nullopt);
    // One column per 256 samples over the 5 s plus 1024, rounded up: (120000 + 1024 + 255) / 256 =
    // 473.
    const int64_t frames = (int64_t(5 * R) + 1024 + 255) / 256;  // the last ones short
    EXPECT_EQ(cols.count, frames);
    for (int64_t i = 0; i < cols.count; ++i) {
        // Column i lies at 256 i / 24000 s; row 0 holds the pitch in semitones.
        const double t = 256.0 * double(i) / R, v = foundation::RealMatrix::at(cols.data, 0, i);
        // Only columns at least 0.15 s from the tone's edges are checked, so the columns near the
        // onset and the end may go either way.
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
    auto r = PitchTrackRenderer::create(toneSource(), 2);
    // Before any work there are no columns to cover the pane, so it is not complete.
    PaneDrawing before = r->render(wholePane());
    EXPECT_FALSE(before.complete);
    workToEnd(r->work());
    PaneDrawing after = r->render(wholePane());
    EXPECT_TRUE(after.complete);
    const std::string svg = render::Svg::toText(after.document);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, "pitch_track_tone"));
    // The tone's run: its line lies at semitone 57, 24 / 60 of the height,
    // from 1 s on (x 160) once the onset's first frames are past; the onset
    // and the end of the tone may leave runs of a frame or two.
    const auto &group = std::get<render::Svg::Group>(after.document.elements.at(0).shape);
    // The compacted line keeps a pen position where the curve moves.
    std::vector<render::Svg::Point> longest;
    // The horizontal span of a line, 0 for an empty one.
    const auto extent = [](const std::vector<render::Svg::Point> &l) {
        return l.empty() ? 0.0 : l.back().x - l.front().x;
    };
    for (const render::Svg::Element &e : group.children) {
        // Only paths whose first attribute is the black stroke count as track lines.
        if (e.attributes.front() != render::Svg::strokeBlack()) continue;
        std::vector<render::Svg::Point> line = penPositions(std::get<render::Svg::Path>(e.shape).items);
        if (extent(line) > extent(longest)) longest = line;
        // Short runs are allowed only near the onset at x 160 or the end at x 640.
        if (extent(line) < 10.0) {
            EXPECT_TRUE(std::abs(line.front().x - 160.0) < 10.0 || std::abs(line.front().x - 640.0) < 10.0);
        }
    }
    ASSERT_GT(extent(longest), 400.0);
    EXPECT_NEAR(longest.front().x, 160.0, 5.0);
    EXPECT_NEAR(longest.back().x, 640.0, 5.0);
    for (const render::Svg::Point &p : longest) {
        if (p.x > 200.0 && p.x < 600.0) {
            // Semitone 57 sits at 24 / 60 of 500, which is 200 px; a tolerance of 0.2 semitone is
            // 0.2 × 500 / 60 ≈ 1.7 px.
            EXPECT_NEAR(p.y, 24.0 * 500 / 60, 0.2 * 500 / 60);
        }
    }
}

TEST(PitchTrackRenderer, LogsItsRates) {
    testsupport::expectLog(
        "pitchpeak", [] { PitchTrackRenderer::create(toneSource(), 3); },
        [](const std::string &log) {
            // Both streams run at 24000 / 256 = 93.75 columns per second, the same hop as the
            // column count above.
            return testsupport::inOrder(log, {"PitchTrackRenderer.new: source rate 24000, peak stream rate 93.75, "
                                              "pitch track stream rate 93.75"});
        });
}

TEST(VectrogramRenderer, HarmonicsGiveTrailsAcrossTheTone) {
    auto r = VectrogramRenderer::create(toneSource(), 4);
    workToEnd(r->work());
    auto sets = r->analysis().columns->read(0, streams::RenderMode::nonBlocking(), std::nullopt);
    std::vector<analysis::Vectrogram::Trail> trails = analysis::Vectrogram::assembleTrails(sets.data);
    // Each of harmonics 4 to 12 needs a trail of at least 200 points that stays within 0.1
    // semitone of it, leaving out 10 points at each end.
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
            auto r = VectrogramRenderer::create(toneSource(), 5);
            // Each exit code from 2 to 5 stands for a different failed check.
            if (r->render(wholePane()).complete) std::_Exit(2);
            workToEnd(r->work());
            PaneDrawing d = r->render(wholePane());
            if (!d.complete) std::_Exit(3);
            const auto &group = std::get<render::Svg::Group>(d.document.elements.at(0).shape);
            if (group.children.size() < 9) std::_Exit(4);
            if (!rendertest::wellFormedSvg(render::Svg::toText(d.document), "vectrogram_tone")) std::_Exit(5);
        },
        [](const std::string &log) {
            // The first render comes before the work, so it finds 0 trails in 0 peak sets.
            // timePerUnit 0.00625 is 5 / 800.
            return testsupport::inOrder(log, {"Vectrogram.render: requested start 0, duration 5, timePerUnit 0.00625, "
                                              "width 800, height 500, dpi 96, mode non-blocking",
                                              "Vectrogram.renderHarmonic: retrieved 0 trails from 0 peak sets",
                                              "Vectrogram.work: advanced by from 0 to",
                                              "Vectrogram.renderHarmonic: retrieved"});
        });
}

// A 44.1 kHz source is refused with a Fail.
TEST(VectrogramRenderer, SourceMustBeMono24kHz) {
    EXPECT_THROW(VectrogramRenderer::create(spectral_test::monoSource(std::vector<double>(10), 44100.0), 6),
                 foundation::Fail);
}

TEST(ColumnPanePipelines, BuildTheRegionsRenderersAndTheirPanes) {
    const AppState s;
    const Recording rec;
    struct Case {
        VisualMode mode;
        const char *analysisName;
        RendererKind kind;
        size_t scales;
    } cases[] = {{VisualMode::PitchTrack, "PitchTrackBackgroundSpectrogram.new", RendererKind::PitchTrack, 2},
                 {VisualMode::Vectrogram, "Vectrogram.new", RendererKind::Vectrogram, 1}};
    // For each mode: check the pipeline constructor, the renderer it builds, and its region pane
    // before and after the work.
    for (const Case &c : cases) {
        std::optional<PipelineConstructor> k = pipelineConstructor(c.mode);
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(k->analysisName, c.analysisName);
        // The tone is passed as both sources, with 8 and "8/r-x" as the region's number and name.
        ModePipeline p = k->build({s, rec, c.mode, 8, "8/r-x", toneSource(), toneSource(), std::nullopt});
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.scales.size(), c.scales);
        ASSERT_TRUE(p.renderer && p.renderer->columns && p.renderer->drawing);
        EXPECT_TRUE(p.trackedDetail.has_value());

        // The region's pane: not final before its work, final after.
        Region g;
        g.kind = p.kind;
        g.name = "8/r-x";
        g.renderer = p.renderer;
        protocol::RegionView before = renderRegionView(s, g, rec, wholePane());
        EXPECT_FALSE(before.complete);
        ASSERT_TRUE(before.pane.has_value());
        workToEnd(*p.renderer->columns);
        protocol::RegionView after = renderRegionView(s, g, rec, wholePane());
        EXPECT_TRUE(after.complete);
        ASSERT_TRUE(after.pane.has_value());
        EXPECT_TRUE(rendertest::wellFormedSvg(std::get<protocol::SvgPane>(*after.pane).text));
    }
}

TEST(PitchTrackMode, MakesItsBackgroundThenItsTrackThenTheirCompanionsAndWorksBoth) {
    testsupport::AudioTempDir dir;
    AppState s = statetest::withRecording(AppState::create(dir.path(), 0), "a.wav");
    // The next region number is 30, so the regions made below take ids 30 to 34 and those numbers
    // as name prefixes.
    s.nextRegionNumber = 30;
    const Recording rec = *lookup(s.recordings, 1);
    // The tone is passed as both sources, whatever file the recording names.
    const std::vector<Region> made = createRegionPipeline(s, rec, VisualMode::PitchTrack,
                                                          pitchTrackPipeline(), RecordingSources{toneSource(), toneSource()});
    struct Want {
        const char *name;
        RendererKind kind;
    } want[] = {{"30/1/a.wav-pitch-track", RendererKind::PitchTrackBackground},
                {"31/1/a.wav-pitch-track", RendererKind::PitchTrack},
                {"32/1/a.wav-pitch-track-scale", RendererKind::VerticalScale},
                {"33/1/a.wav-pitch-track-scale", RendererKind::VerticalScale},
                {"34/1/a.wav-tracked-detail", RendererKind::SpectrogramTrackedDetail}};
    // Five regions in this order: background, track, two scales and the tracked detail, with ids
    // counting up from 30 and each shown only in pitch track mode.
    ASSERT_EQ(made.size(), std::size(want));
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].name, want[i].name);
        EXPECT_EQ(made[i].kind, want[i].kind) << i;
        EXPECT_EQ(made[i].id, int64_t(30 + i));
        EXPECT_EQ(made[i].visibility.modes, std::vector<VisualMode>{VisualMode::PitchTrack});
    }
    // The two scales differ in secondFlag: false for the first and true for the second.
    EXPECT_FALSE(made[2].renderer->scale->secondFlag);
    EXPECT_TRUE(made[3].renderer->scale->secondFlag);
    ASSERT_EQ(made[0].renderer->towers.size(), 1u);
    EXPECT_TRUE(made[1].renderer->columns.has_value());

    // Listed in the recording newest first: the track's pane lists the
    // track ahead of its background.
    for (const Region &g : made) s = withListedRegion(std::move(s), g);
    // Each listing puts its region first, so listing 30 to 34 in turn gives 34 down to 30.
    EXPECT_EQ(lookup(s.recordings, 1)->regions, (std::vector<int64_t>{34, 33, 32, 31, 30}));

    // Both content regions draw a pane that is final only once their idle
    // work is complete.
    for (const Region &g : {made[0], made[1]}) {
        EXPECT_FALSE(renderRegionView(s, g, rec, wholePane()).complete) << g.name;
        // Work runs with a 1 s budget until none is left, then one more call must report complete.
        for (int i = 0; i < 10000 && regionHasWork(g); ++i) scheduler::performRegionWorkFor(g, 1000000000);
        EXPECT_TRUE(scheduler::performRegionWorkFor(g, 1000000000).isComplete()) << g.name;
        const protocol::RegionView after = renderRegionView(s, g, rec, wholePane());
        EXPECT_TRUE(after.complete) << g.name;
        EXPECT_TRUE(after.pane.has_value()) << g.name;
    }
    // The background region's pane takes the background role.
    EXPECT_EQ(renderRegionView(s, made[0], rec, wholePane()).role, protocol::PaneRole::Background);
    // Runs the registered close callbacks while dir and its folder still exist.
    storage::FileCloseCallbacks::callAll();
}
