/*
 * Checks how state::referenceRecordingId picks a recording: nothing while no alignment reference
 * is set or while its file name matches no loaded recording, otherwise the lowest id among the
 * recordings loaded under that name.
 */
#include "state/StateOps.h"

#include <gtest/gtest.h>

#include "tests/state/StateFixtures.h"

using namespace statetest;

TEST(ReferenceRecording, LowestIdWithTheReferencesFileName) {
    AppState s = AppState::create(state::ServerContext::make(), 0);
    EXPECT_EQ(state::referenceRecordingId(s), std::nullopt);
    s = withRecording(s, "a.wav");
    s = withRecording(s, "b.wav");
    s = withRecording(s, "b.wav");
    EXPECT_EQ(state::referenceRecordingId(s), std::nullopt);  // no reference chosen
    s.presentation.alignmentReference = state::AlignmentReference{"b.wav", nullptr};
    // Recordings 2 and 3 are both loaded as b.wav, and the lower id, 2, is the one returned.
    EXPECT_EQ(state::referenceRecordingId(s), 2);
    s.presentation.alignmentReference = state::AlignmentReference{"c.wav", nullptr};
    EXPECT_EQ(state::referenceRecordingId(s), std::nullopt);
}
