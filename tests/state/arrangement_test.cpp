/*
 * Builds small states by hand and checks the arrangement response derived from them. It checks
 * which regions each recording's pane lists and in what order, how height is split between
 * recording and alignment panes, which panes carry an alignment, and the salient-moment list. The
 * helpers copy a region or recording out of its map, change it, and insert it back under the same
 * id.
 */
#include "state/Arrangement.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace statetest;
using state::PaneKind;
using state::VisualMode;

// A state with a new context and no recordings.
AppState fresh() { return AppState::create(state::ServerContext::make(), 0); }

// The region, listed at the front of its recording's regions.
AppState withListed(AppState s, int64_t id, int64_t recordingId, PaneKind kind, std::vector<VisualMode> modes,
                    state::Visibility::Lifetime lifetime = state::Visibility::Lifetime::Always) {
    s = withRegion(std::move(s), id, recordingId, kind, std::move(modes));
    // The lifetime is set on a copy and written back, since entries are replaced whole under their
    // id.
    state::Region g = *state::lookup(s.regions, id);
    g.visibility.lifetime = lifetime;
    s.regions = state::inserted(std::move(s.regions), id, g);
    state::Recording r = recording(s, recordingId);
    // Inserting at the front puts the region listed last first, which is why the first test
    // expects 4, 2, 1.
    r.regions.insert(r.regions.begin(), id);
    s.recordings = state::inserted(std::move(s.recordings), recordingId, r);
    return s;
}

// The region becomes the recording's alignment region but is not added to its region list. When
// aligned is set, the recording gets a 1 s hop and one 2 s time.
AppState withAlignmentRegion(AppState s, int64_t id, int64_t recordingId, bool aligned) {
    s = withRegion(std::move(s), id, recordingId, PaneKind::Alignment, {});
    state::Region g = *state::lookup(s.regions, id);
    g.visibility.lifetime = state::Visibility::Lifetime::Aligning;
    s.regions = state::inserted(std::move(s.regions), id, g);
    state::Recording r = recording(s, recordingId);
    r.alignmentRegion = id;
    if (aligned)
        r.info.alignment =
            state::AlignmentResult{RealTime::fromSeconds(1), foundation::share(std::vector{RealTime::fromSeconds(2)})};
    s.recordings = state::inserted(std::move(s.recordings), recordingId, r);
    return s;
}

// Exactly one response is expected; std::get throws if it is not an arrangement.
protocol::response::Arrangement arrangementOf(const AppState &s) {
    std::vector<state::Response> rs = state::arrangementResponses(s);
    EXPECT_EQ(rs.size(), 1u);
    return std::get<protocol::response::Arrangement>(rs.at(0));
}

TEST(Arrangement, OneRecordingListsItsShownRegionsNewestFirst) {
    AppState s = withRecording(fresh(), "a.wav");
    s.presentation.durationHint = RealTime::fromSeconds(1);
    s = withListed(std::move(s), 1, 1, PaneKind::Metadata, {});
    s = withListed(std::move(s), 2, 1, PaneKind::TimeRulerTicks, {});
    s = withListed(std::move(s), 3, 1, PaneKind::SalientMoments, {VisualMode::Waveform},
                   state::Visibility::Lifetime::Aligning);
    s = withListed(std::move(s), 4, 1, PaneKind::Waveform, {VisualMode::Waveform});
    s = withListed(std::move(s), 5, 1, PaneKind::Stereogram, {VisualMode::Stereogram});
    // Regions 3 and 5 are left out and the rest come newest first. Metadata and the ruler are
    // listed even though they have no visual modes.
    EXPECT_EQ(lineOf(state::arrangementResponses(s).at(0)),
              R"x({"alignments":[null],"extent":"RTx+0000000069248100","panes":[{"proportion":1,"recording-id":"1/a.wav",)x"
              R"x("region-ids":["4/rec-Waveform","2/rec-Time Ruler (Ticks)","1/rec-Metadata"]}],"response-type":"arrangement"})x");

    // Salient moments computed: the overlay is shown and the list starts at 0.
    state::Recording r = recording(s, 1);
    // Once moments exist, the Aligning region shows, and the list gains a leading entry at time 0
    // with salience 0.5.
    r.info.salientMoments = std::vector<state::SalientMoment>{{RealTime::fromSeconds(3), 0.8}};
    s.recordings = state::inserted(std::move(s.recordings), 1, r);
    protocol::response::Arrangement a = arrangementOf(s);
    EXPECT_EQ(a.panes.at(0).regionIds.at(1), "3/rec-Salient Moments");
    ASSERT_TRUE(a.salientMoments);
    ASSERT_EQ(a.salientMoments->size(), 2u);
    EXPECT_EQ(a.salientMoments->at(0).time, RealTime());
    EXPECT_EQ(a.salientMoments->at(0).salience, 0.5);
    EXPECT_EQ(a.salientMoments->at(1).salience, 0.8);
}

TEST(Arrangement, AlignmentPanesComeFirstWithTheirShares) {
    AppState s = withRecording(withRecording(fresh(), "a.wav"), "b.wav");
    s = withAlignmentRegion(std::move(s), 7, 1, true);
    s = withAlignmentRegion(std::move(s), 8, 2, false);
    protocol::response::Arrangement a = arrangementOf(s);
    // There is an alignment pane before each recording pane, so two recordings give four panes.
    ASSERT_EQ(a.panes.size(), 4u);
    EXPECT_EQ(a.panes[0].regionIds, std::vector<std::string>{"7/rec-Alignment"});
    EXPECT_TRUE(a.panes[1].regionIds.empty());
    EXPECT_TRUE(a.panes[2].regionIds.empty());  // not aligned: the aligning region is hidden
    // Each recording's half of the height is split 0.05 to its alignment pane and 0.45 to its own
    // pane.
    EXPECT_NEAR(a.panes[0].proportion, 0.05, 1e-12);
    EXPECT_DOUBLE_EQ(a.panes[1].proportion, 0.45);
    EXPECT_EQ(a.panes[3].recordingId, "2/b.wav");
    ASSERT_EQ(a.alignments.size(), 4u);
    // Both panes of the aligned recording carry its alignment; neither pane of the other does.
    EXPECT_TRUE(a.alignments[0] && a.alignments[1]);
    EXPECT_FALSE(a.alignments[2] || a.alignments[3]);
    EXPECT_EQ(a.alignments[0]->hopTime, RealTime::fromSeconds(1));

    // With alignment regions off, the alignment panes remain but get no height, and each recording
    // pane gets half.
    s.presentation.withAlignmentRegions = false;
    a = arrangementOf(s);
    ASSERT_EQ(a.panes.size(), 4u);
    EXPECT_EQ(a.panes[0].proportion, 0.0);
    EXPECT_EQ(a.panes[1].proportion, 0.5);
}

TEST(Arrangement, NothingWhileJustCreated) {
    AppState s = withRecording(fresh(), "a.wav");
    s.status.justCreated = true;
    EXPECT_TRUE(state::arrangementResponses(s).empty());
    EXPECT_TRUE(state::arrangementResponses(fresh()).empty());
}

TEST(PaneShare, ThreeRecordingsTwoAlignmentPanes) {
    AppState s = withRecording(withRecording(withRecording(fresh(), "a.wav"), "b.wav"), "c.wav");
    s = withAlignmentRegion(std::move(s), 7, 1, false);
    s = withAlignmentRegion(std::move(s), 8, 2, false);
    // Three recording panes at 0.3 and two alignment panes at 0.05 add up to 0.9 + 0.1 = 1.
    EXPECT_DOUBLE_EQ(500.0 * state::paneShare(s, false), 150.0);
    EXPECT_NEAR(500.0 * state::paneShare(s, true), 25.0, 1e-9);
    s.presentation.withAlignmentRegions = false;
    EXPECT_DOUBLE_EQ(state::paneShare(s, false), 1.0 / 3.0);
    EXPECT_EQ(state::paneShare(s, true), 0.0);
    // With no recordings the share is the whole height.
    EXPECT_EQ(state::paneShare(fresh(), false), 1.0);
}

}  // namespace
