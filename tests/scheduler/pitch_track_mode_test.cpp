// The pitch-track mode's regions made in the state: its background, its track
// and their companions, each worked to its end.
#include "panes/Pipelines.h"
#include "scheduler/RegionWork.h"
#include "state/RegionCreation.h"
#include "state/RegionPanes.h"
#include "state/Regions.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/panes/HarmonicTone.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

using namespace state;
using panetest::toneSource;
using panetest::wholePane;

TEST(PitchTrackMode, MakesItsBackgroundThenItsTrackThenTheirCompanionsAndWorksBoth) {
    testsupport::AudioTempDir dir;
    AppState s = statetest::withRecording(
        AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0), "a.wav");
    // Starting the counter at 30 makes the five created regions take ids 30 to 34 in creation
    // order, which the names and id checks below rely on.
    s.nextRegionNumber = 30;
    const Recording rec = *lookup(s.recordings, 1);
    // The result lists the regions in creation order: background, track, two vertical scales, then
    // the tracked detail. Each name is its id, the recording id and the file name.
    const std::vector<Region> made =
        createRegionPipeline(s, rec, VisualMode::PitchTrack, panes::pitchTrackPipeline(),
                             RecordingSources{toneSource(), toneSource()}, foundation::Clock::now);
    struct Want {
        const char *name;
        PaneKind kind;
    } want[] = {{"30/1/a.wav-pitch-track", PaneKind::PitchTrackBackground},
                {"31/1/a.wav-pitch-track", PaneKind::PitchTrack},
                {"32/1/a.wav-pitch-track-scale", PaneKind::VerticalScale},
                {"33/1/a.wav-pitch-track-scale", PaneKind::VerticalScale},
                {"34/1/a.wav-tracked-detail", PaneKind::SpectrogramTrackedDetail}};
    // ASSERT rather than EXPECT, so the loop below never indexes past the end of made when the
    // count is wrong.
    ASSERT_EQ(made.size(), std::size(want));
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].name, want[i].name);
        EXPECT_EQ(made[i].kind(), want[i].kind) << i;
        // Ids follow the index from 30, so i = 2 expects id 32, matching the "32/" prefix of its
        // name.
        EXPECT_EQ(made[i].id, int64_t(30 + i));
        EXPECT_EQ(made[i].visibility.modes, std::vector<VisualMode>{VisualMode::PitchTrack});
    }
    // The two scale regions differ in secondFlag: the first has it unset and the second has it
    // set.
    EXPECT_FALSE(std::get<panes::ScalePane>(made[2].work->pane()).scale.secondFlag);
    EXPECT_TRUE(std::get<panes::ScalePane>(made[3].work->pane()).scale.secondFlag);
    EXPECT_TRUE(std::get<panes::PitchTrackBackgroundPane>(made[0].work->pane()).tower.tower);
    EXPECT_TRUE(std::get<panes::PitchTrackPane>(made[1].work->pane()).drawing);

    // Listed in the recording newest first: the track's pane lists the
    // track ahead of its background.
    for (const Region &g : made) s = withListedRegion(std::move(s), g);
    EXPECT_EQ(lookup(s.recordings, 1)->regions, (std::vector<int64_t>{34, 33, 32, 31, 30}));

    // Both content regions draw a pane that is final only once their idle
    // work is complete.
    for (const Region &g : {made[0], made[1]}) {
        // Checked before any work runs, so the pane cannot yet be final.
        EXPECT_FALSE(renderRegionView(s, g, rec, wholePane(), foundation::Clock::now).complete) << g.name;
        // The 10000 cap stops the loop if the work never finishes, and each step gets a budget of
        // one second in nanoseconds.
        for (int i = 0; i < 10000 && regionHasWork(g); ++i)
            scheduler::performRegionWorkFor(g, 1000000000, foundation::Clock::now);
        // One more call after the loop checks that a region with no work left reports complete.
        EXPECT_TRUE(scheduler::performRegionWorkFor(g, 1000000000, foundation::Clock::now).isComplete()) << g.name;
        const protocol::RegionView after = renderRegionView(s, g, rec, wholePane(), foundation::Clock::now);
        EXPECT_TRUE(after.complete) << g.name;
        EXPECT_TRUE(after.pane.has_value()) << g.name;
    }
    // Only the background region is checked for the Background role.
    EXPECT_EQ(renderRegionView(s, made[0], rec, wholePane(), foundation::Clock::now).role,
              protocol::PaneRole::Background);
    // Runs every callback registered on the context's closes before the test ends.
    s.status.context->closes->callAll();
}
