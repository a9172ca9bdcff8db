// The cq-spectrogram mode over a real file: its regions, the idle work that
// fills its tower, and its image.
#include "panes/RegionWork.h"
#include "panes/FileAudio.h"
#include "state/RegionCreation.h"
#include "scheduler/RegionWork.h"
#include "state/RegionPanes.h"
#include "state/Regions.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace {

using namespace statetest;
using state::PaneKind;
using state::VisualMode;

// A mono 44.1 kHz WAV of a 1000 Hz sine (10 seconds unless told otherwise)
// loaded as recording 1.
struct LoadedSine {
    testsupport::AudioTempDir dir;
    AppState state = AppState::create(state::ServerContext::make(), 0);

    explicit LoadedSine(int64_t frames = 441000) {
        state = withSineFile(std::move(state), dir, "sine.wav", 1, frames, 1000, foundation::Clock::now);
    }
    ~LoadedSine() { state.status.context->closes->callAll(); }

    // The files in the folder other than the recording itself.
    int64_t otherFiles() const {
        int64_t n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().filename() != "sine.wav") ++n;
        return n;
    }
};

std::optional<state::Region> regionOfKind(const AppState &s, PaneKind kind) {
    std::optional<state::Region> found;
    state::forEach(s.regions, [&](int64_t, const state::Region &g) {
        if (g.kind() == kind) found = g;
    });
    return found;
}

// The row of the largest finite value of a column; -1 when none is finite.
int64_t loudestRow(const foundation::RealMatrix &m, int64_t column) {
    int64_t best = -1;
    for (int64_t r = 0; r < m.rows(); ++r) {
        const double x = foundation::RealMatrix::at(m, r, column);
        if (std::isfinite(x) && (best < 0 || x > foundation::RealMatrix::at(m, best, column))) best = r;
    }
    return best;
}

// The recording's pane moved to centre, timePerUnit a unit.
AppState withPosition(AppState s, int64_t id, double centre, double timePerUnit) {
    state::Recording r = recording(s, id);
    r.position = panes::Position{RealTime::fromSeconds(centre), RealTime::fromSeconds(timePerUnit)};
    s.recordings = state::inserted(std::move(s.recordings), id, std::move(r));
    return s;
}

// The columns of an image whose loudest bin is the 1000 Hz sine's.
int64_t columnsWithTheSine(const protocol::RegionView &v) {
    const auto &m = std::get<protocol::MatrixPane>(*v.pane).matrix;
    int64_t n = 0;
    for (int64_t c = 0; c < m.columns(); ++c) {
        const int64_t row = loudestRow(m, c);
        if (row == 155 || row == 156) ++n;
    }
    return n;
}

// The view opens zoomed in far past the end of a short recording, where the
// column store seeks beyond the audio and finds the end with nothing
// stored; the idle work then runs to the end. Coming back to the start, the
// image shows the recording's columns.
TEST(CQPipeline, AViewOpenedPastTheEndShowsTheColumnsWhenItComesBack) {
    LoadedSine f(44100);
    AppState s = withPosition(f.state, 1, 24.8348, 0.000875);
    s = state::createModeRegions(s, VisualMode::CqSpectrogram, foundation::Clock::now);
    const std::optional<state::Region> g = regionOfKind(s, PaneKind::CQSpectrogram);
    ASSERT_TRUE(g);
    const auto complete = streams::RenderMode::complete();
    const protocol::RegionView past = state::renderRegionView(
        s, *g, recording(s, 1), state::paneValues(s, recording(s, 1), 300.0, complete), foundation::Clock::now);
    // Nothing to draw out there.
    EXPECT_FALSE(past.pane);

    summary::Progress p = summary::Progress::notStarted();
    for (int i = 0; i < 100000 && !p.isComplete(); ++i)
        p = scheduler::performRegionWorkFor(*g, 200'000'000, foundation::Clock::now);
    ASSERT_TRUE(p.isComplete());

    for (const auto &[centre, timePerUnit] : {std::pair{0.0, 0.1}, std::pair{0.5, 0.004}}) {
        SCOPED_TRACE(timePerUnit);
        s = withPosition(std::move(s), 1, centre, timePerUnit);
        const protocol::RegionView v = state::renderRegionView(
            s, *g, recording(s, 1), state::paneValues(s, recording(s, 1), 300.0, complete), foundation::Clock::now);
        EXPECT_TRUE(v.complete);
        ASSERT_TRUE(v.pane);
        EXPECT_GT(columnsWithTheSine(v), 0);
    }
}

TEST(CQPipeline, ASineFileGivesAnImageOfTheConstantQColumnsWithTheSineInItsBin) {
    LoadedSine f;
    AppState s = state::createModeRegions(f.state, VisualMode::CqSpectrogram, foundation::Clock::now);
    const std::optional<state::Region> g = regionOfKind(s, PaneKind::CQSpectrogram);
    ASSERT_TRUE(g);
    const auto &cq = std::get<panes::CQSpectrogramPane>(g->work->pane());
    ASSERT_TRUE(cq.tower.tower);
    EXPECT_DOUBLE_EQ(cq.tower.rate, 1500.0);
    const std::optional<state::Region> scale = regionOfKind(s, PaneKind::VerticalScale);
    ASSERT_TRUE(scale);
    const panes::VerticalScale &values = std::get<panes::ScalePane>(scale->work->pane()).scale;
    EXPECT_NEAR(values.top, 6271.93, 0.01);
    EXPECT_NEAR(values.bottom, 48.9994, 0.0001);
    EXPECT_EQ(values.label, "Hz");
    EXPECT_TRUE(regionOfKind(s, PaneKind::SpectrogramTrackedDetail));

    // The idle work fills the tower to the end of the audio.
    summary::Progress p = summary::Progress::notStarted();
    for (int i = 0; i < 100000 && !p.isComplete(); ++i)
        p = scheduler::performRegionWorkFor(*g, 200'000'000, foundation::Clock::now);
    ASSERT_TRUE(p.isComplete());
    EXPECT_FALSE(state::regionHasWork(*g));

    const state::Recording r = recording(s, 1);
    const protocol::RegionView v = state::renderRegionView(
        s, *g, r, state::paneValues(s, r, 300.0, streams::RenderMode::complete()), foundation::Clock::now);
    EXPECT_TRUE(v.complete);
    EXPECT_EQ(v.role, protocol::PaneRole::Content);
    EXPECT_EQ(v.disposition, protocol::PaneDisposition::Flexible);
    ASSERT_TRUE(v.pane);
    const auto &m = std::get<protocol::MatrixPane>(*v.pane).matrix;
    EXPECT_EQ(m.rows(), 252);
    ASSERT_GT(m.columns(), 8);
    ASSERT_EQ(v.layers.size(), 1u);
    const auto &grid = std::get<protocol::layer::SampleGrid>(v.layers.front());
    ASSERT_TRUE(grid.yRange);
    EXPECT_NEAR(grid.yRange->first, 48.9994, 0.0001);
    EXPECT_NEAR(grid.yRange->second, 6271.93, 0.01);
    // Away from the ends, every column's loudest bin is the sine's, with the
    // magnitude as computed (not normalised to 1).
    int64_t checked = 0;
    for (int64_t c = m.columns() / 4; c < 3 * m.columns() / 4; ++c) {
        const int64_t row = loudestRow(m, c);
        if (row < 0 || !std::isfinite(foundation::RealMatrix::at(m, 155, c))) continue;
        EXPECT_TRUE(row == 155 || row == 156) << "column " << c << " row " << row;
        EXPECT_NE(foundation::RealMatrix::at(m, row, c), 1.0);
        ++checked;
    }
    EXPECT_GT(checked, 0);

    // At the end of input the column store and tower files go.
    EXPECT_GT(f.otherFiles(), 0);
    f.state.status.context->closes->callAll();
    EXPECT_EQ(f.otherFiles(), 0);
}

}  // namespace
