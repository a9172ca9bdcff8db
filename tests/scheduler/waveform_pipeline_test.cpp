// The waveform mode's pipeline over a real file: its region, towers and
// region work, and the idle work that completes them.
#include "panes/RegionWork.h"
#include "panes/FileAudio.h"
#include "scheduler/RegionWork.h"
#include "state/Regions.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace statetest;

// A 1-second stereo 44.1 kHz WAV loaded as recording 1 of a fresh state.
struct LoadedFile {
    testsupport::AudioTempDir dir;
    AppState state = AppState::create(state::ServerContext::make(), 0);

    LoadedFile() {
        state = withSineFile(std::move(state), dir, "a.wav", 2, 44100, 440, foundation::Clock::now);
    }
    ~LoadedFile() { state.status.context->closes->callAll(); }
};

TEST(WaveformPipeline, MakesOneRegionWithThreeTowersAndNoCompanions) {
    LoadedFile f;
    AppState s = state::createModeRegions(f.state, state::VisualMode::Waveform, foundation::Clock::now);
    EXPECT_EQ(recording(s, 1).regions, (std::vector<int64_t>{2, 1}));
    const state::Region g = *state::lookup(s.regions, 2);
    EXPECT_EQ(g.name, "2/1/a.wav-waveform");
    EXPECT_EQ(g.kind(), state::PaneKind::Waveform);
    EXPECT_EQ(g.visibility.modes, std::vector<state::VisualMode>{state::VisualMode::Waveform});
    const std::vector<summary::TowerWork> &towers = std::get<panes::WaveformPane>(g.work->pane()).towers;
    EXPECT_EQ(towers.size(), 3u);
    EXPECT_EQ(towers.front().rate, 44100.0);
    EXPECT_EQ(towers.front().tower->levelCount(), 5);  // the base and four spans

    // Idle work completes the towers; the region then has no work left.
    EXPECT_TRUE(state::regionHasWork(g));
    summary::Progress p = summary::Progress::notStarted();
    for (int i = 0; i < 1000 && !p.isComplete(); ++i)
        p = scheduler::performRegionWorkFor(g, 40'000'000, foundation::Clock::now);
    EXPECT_TRUE(p.isComplete());
    EXPECT_FALSE(state::regionHasWork(g));
}

}  // namespace
