// The spectral modes' pipelines over a real file: their regions, panes and
// the tracked detail.
#include "panes/RegionWork.h"
#include "panes/FileAudio.h"
#include "state/RegionCreation.h"
#include "state/RegionPanes.h"
#include "state/Regions.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/render/svg_check.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace statetest;
using protocol::PaneDisposition;
using protocol::PaneRole;
using state::PaneKind;
using state::VisualMode;

// A 1.5-second stereo 44.1 kHz WAV of a 440 Hz tone loaded as recording 1.
struct LoadedFile {
    testsupport::AudioTempDir dir;
    AppState state = AppState::create(state::ServerContext::make(), 0);

    // 66150 frames at 44.1 kHz make the 1.5-second tone, loaded through withSineFile as recording
    // 1.
    LoadedFile() {
        state = withSineFile(std::move(state), dir, "a.wav", 2, 66150, 440, foundation::Clock::now);
    }
    // Runs the shared context's close callbacks when f goes out of scope, releasing whatever the
    // loaded recording registered.
    ~LoadedFile() { state.status.context->closes->callAll(); }
};

// found is overwritten on every match, so if several regions share a kind, the last one forEach
// visits is returned.
std::optional<state::Region> regionOfKind(const AppState &s, PaneKind kind) {
    std::optional<state::Region> found;
    state::forEach(s.regions, [&](int64_t, const state::Region &g) {
        if (g.kind() == kind) found = g;
    });
    return found;
}

// Renders a region with pane values built for 300.0 and a complete render mode, so every view
// checked below is expected to be complete rather than partial.
protocol::RegionView render(const AppState &s, const state::Region &g) {
    const state::Recording r = recording(s, g.recordingId);
    return state::renderRegionView(s, g, r, state::paneValues(s, r, 300.0, streams::RenderMode::complete()),
                                   foundation::Clock::now);
}

TEST(SpectralPipelines, ImagePanesOfTheMagnitudeAndMelodicRangeModes) {
    LoadedFile f;
    struct Case {
        VisualMode mode;
        PaneKind kind;
        int64_t rows;
        bool yRange;
    };
    // rows is the matrix height each mode must give: 513 for the magnitude mode and 293 for the
    // melodic range mode. yRange says whether the sample-grid layer carries a y range, and only
    // the melodic range mode does.
    for (const Case &c : {Case{VisualMode::MagnitudeSpectrogram, PaneKind::LogMagnitudeSpectrogram, 513, false},
                          Case{VisualMode::MelodicRangeSpectrogram, PaneKind::MelodicRangeSpectrogram, 293, true}}) {
        AppState s = state::createModeRegions(f.state, c.mode, foundation::Clock::now);
        const std::optional<state::Region> g = regionOfKind(s, c.kind);
        ASSERT_TRUE(g);
        EXPECT_TRUE(regionOfKind(s, PaneKind::VerticalScale));
        EXPECT_TRUE(regionOfKind(s, PaneKind::SpectrogramTrackedDetail));
        const protocol::RegionView v = render(s, *g);
        EXPECT_TRUE(v.complete);
        EXPECT_EQ(v.role, PaneRole::Content);
        EXPECT_EQ(v.disposition, PaneDisposition::Flexible);
        ASSERT_TRUE(v.pane);
        const auto &m = std::get<protocol::MatrixPane>(*v.pane).matrix;
        EXPECT_EQ(m.order, foundation::StorageOrder::ColumnMajor);
        EXPECT_EQ(m.rows(), c.rows);
        EXPECT_GT(m.columns(), 0);
        ASSERT_EQ(v.layers.size(), 1u);
        const auto &grid = std::get<protocol::layer::SampleGrid>(v.layers.front());
        EXPECT_TRUE(grid.preferLogLevel);
        EXPECT_EQ(grid.yRange.has_value(), c.yRange);
    }
}

TEST(SpectralPipelines, PointPanesOfTheStereogramAndReassigningModes) {
    LoadedFile f;
    struct Case {
        VisualMode mode;
        PaneKind kind;
        int64_t height;
    };
    for (const Case &c : {Case{VisualMode::Stereogram, PaneKind::Stereogram, 81},
                          Case{VisualMode::ReassigningSpectrogram, PaneKind::ReassigningSpectrogram, 80}}) {
        AppState s = state::createModeRegions(f.state, c.mode, foundation::Clock::now);
        const std::optional<state::Region> g = regionOfKind(s, c.kind);
        ASSERT_TRUE(g);
        const protocol::RegionView v = render(s, *g);
        EXPECT_TRUE(v.complete);
        EXPECT_EQ(v.role, PaneRole::Content);
        ASSERT_TRUE(v.pane);
        const auto &p = std::get<protocol::PointsPane>(*v.pane).points;
        // height is the component matrix's row count: 81 for the stereogram and 80 for the
        // reassigning spectrogram.
        EXPECT_EQ(p.rows(), c.height);
        // A sounding column has components with weight.
        bool weighted = false;
        // Scans row 0 across the columns and stops at the first component with positive weight. A
        // steady 440 Hz tone must give at least one.
        for (int64_t i = 0; i < p.columns() && !weighted; ++i) weighted = streams::ComponentMatrix::at(p, 0, i).weight > 0.0;
        EXPECT_TRUE(weighted);
        EXPECT_FALSE(std::get<protocol::layer::SampleGrid>(v.layers.front()).preferLogLevel);
    }
}

TEST(SpectralPipelines, TrackedDetailNamesTheTone) {
    LoadedFile f;
    AppState s = state::createModeRegions(f.state, VisualMode::MagnitudeSpectrogram, foundation::Clock::now);
    const std::optional<state::Region> g = regionOfKind(s, PaneKind::SpectrogramTrackedDetail);
    ASSERT_TRUE(g);
    // Before any tracked location is set, the detail region renders complete, with no pane and the
    // annotation role.
    const protocol::RegionView none = render(s, *g);
    EXPECT_TRUE(none.complete);
    EXPECT_FALSE(none.pane);
    EXPECT_EQ(none.role, PaneRole::Annotation);

    state::Recording r = recording(s, 1);
    r.trackedLocation = state::TrackedLocation{RealTime::fromSeconds(0.75), 0.3};
    s.recordings = state::inserted(std::move(s.recordings), 1, r);
    const protocol::RegionView v = render(s, *g);
    ASSERT_TRUE(v.pane);
    const std::string svg = std::get<protocol::SvgPane>(*v.pane).text;
    // The tracked point sits at 0.75 s in a 440 Hz tone, so the SVG must label the note A4 as
    // element text.
    EXPECT_NE(svg.find(">A4<"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, "tracked_magnitude"));
}

}  // namespace
