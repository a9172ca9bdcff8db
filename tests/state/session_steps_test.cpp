/*
 * Tests the session-level steps on AppState: the first state, a new session, the scene, positions,
 * the tuning frequency, tracked locations, visual mode, overlay level, the alignment reference and
 * the estimated tuning. Each test builds a state, calls one step, and checks the new state, the
 * responses and sometimes the log in the returned StepResult. The helpers give a fresh session on
 * a shared server context whose temp folder is "/tmp/x", add recordings through withRecording, and
 * seed one pending redraw. That redraw lets a test see whether a step empties the redraws or keeps
 * them. Log tests pass a callback to expectLog and check the captured text in a second callback.
 */
#include "state/SessionSteps.h"
#include "state/StateOps.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/audio_fixtures.h"

#include "storage/FileCloseCallbacks.h"

#include <gtest/gtest.h>

namespace {

using namespace statetest;
using state::AlignmentMethod;
using state::OverlayLevel;
using state::Position;
using state::VisualMode;

// Every fresh session starts from here. The 5 becomes status.lastSentProgress, and "/tmp/x" is the
// temp folder path that NewSession later expects to survive.
AppState freshSession() {
    return AppState::create(state::ServerContext::make(storage::TempFolder(std::string("/tmp/x"))), 5);
}

// Builds a Position from seconds, centre first and time per unit second. For example, pos(5, 1) is
// centred at 5 s with 1 s per unit.
Position pos(double centre, double tpu) { return {RealTime::fromSeconds(centre), RealTime::fromSeconds(tpu)}; }

// Adds one pending redraw entry, keyed 100 and holding {1}. A count of 0 after a step shows the
// step emptied the redraws, and a count of 1 shows it kept them.
AppState withPendingRedraw(AppState s) {
    s.status.pendingRedraws = state::inserted(std::move(s.status.pendingRedraws), 100, std::vector<int64_t>{1});
    return s;
}

// Pins the defaults of a new AppState. Later tests compare against the default time per unit of
// 176'400'000 ticks to tell that a position was left untouched.
TEST(AppState, FirstStateOfTheProcess) {
    AppState s = freshSession();
    EXPECT_TRUE(s.status.justCreated);
    EXPECT_TRUE(s.status.regionsDirty);
    EXPECT_FALSE(s.status.justCleanedUp);
    EXPECT_FALSE(s.status.justSummarisedTiming);
    EXPECT_EQ(s.status.lastSentProgress, 5);
    EXPECT_EQ(s.status.context->tempDir.path, std::optional<std::string>("/tmp/x"));
    EXPECT_EQ(s.presentation.dpi, 96);
    EXPECT_TRUE(s.presentation.withAlignmentRegions);
    EXPECT_EQ(s.presentation.overlayLevel, OverlayLevel::None);
    EXPECT_EQ(s.presentation.visualMode, VisualMode::Waveform);
    EXPECT_EQ(s.presentation.alignmentMethod, AlignmentMethod::TimewarpWithTuning);
    EXPECT_EQ(s.presentation.sizeHint.width, 800);
    EXPECT_EQ(s.presentation.sizeHint.height, 500);
    EXPECT_EQ(s.presentation.defaultPosition.centre.ticks(), 0);
    EXPECT_EQ(s.presentation.defaultPosition.timePerUnit.ticks(), 176'400'000);
    EXPECT_FALSE(s.presentation.referenceTuningFrequency);
    EXPECT_FALSE(s.presentation.durationHint);
    EXPECT_FALSE(s.presentation.alignmentReference);
    EXPECT_EQ(state::count(s.recordings), 0);
    EXPECT_EQ(state::count(s.regions), 0);
    EXPECT_FALSE(s.playback);
}

// Moves every presentation field and status flag away from its default. newSession is then
// expected to keep dpi, size hint, withAlignmentRegions and visual mode, and to reset overlay
// level, alignment method, tuning, duration hint and default position. It also must run the
// registered close callback exactly once and leave the callback list empty.
TEST(NewSession, KeepsSceneAndModeResetsTheRestAndRunsTheCloseCallbacks) {
    AppState s = withRecording(freshSession(), "a.wav");
    s.presentation.dpi = 144;
    s.presentation.sizeHint = {1024, 300};
    s.presentation.withAlignmentRegions = false;
    s.presentation.visualMode = VisualMode::Stereogram;
    s.presentation.overlayLevel = OverlayLevel::Both;
    s.presentation.alignmentMethod = AlignmentMethod::Timewarp;
    s.presentation.referenceTuningFrequency = 442.0;
    s.presentation.durationHint = RealTime::fromSeconds(3);
    s.presentation.defaultPosition = pos(5, 1);
    s.status.justCleanedUp = s.status.justSummarisedTiming = true;
    s.status.regionsDirty = false;
    s = withPendingRedraw(std::move(s));
    s.playback = state::Playback{0, 10, nullptr};
    s.nextRegionNumber = 12;
    s.nextRecordingId = 9;
    int closed = 0;
    // The callback only counts its calls. The context is shared, so the saved pointer below shows
    // whether newSession drained the list.
    s.status.context->closes->add([&] { ++closed; });
    // Both values are taken before the step so the new session's context and descriptor bound can
    // be compared with the old ones.
    const auto descriptors = s.status.context->tempDir.descriptors;
    const std::shared_ptr<state::ServerContext> context = s.status.context;

    // stepTime comes from the fixtures, and the new session's lastSentProgress must equal it.
    state::StepResult r = state::newSession(std::move(s), stepTime);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(context->closes->size(), 0u);
    EXPECT_EQ(linesOf(r.responses), Lines{successLine});
    const AppState &n = r.state;
    EXPECT_EQ(n.presentation.dpi, 144);
    EXPECT_EQ(n.presentation.sizeHint.width, 1024);
    EXPECT_EQ(n.presentation.sizeHint.height, 300);
    EXPECT_FALSE(n.presentation.withAlignmentRegions);
    EXPECT_EQ(n.presentation.visualMode, VisualMode::Stereogram);
    EXPECT_EQ(n.presentation.overlayLevel, OverlayLevel::None);
    EXPECT_EQ(n.presentation.alignmentMethod, AlignmentMethod::TimewarpWithTuning);
    EXPECT_FALSE(n.presentation.referenceTuningFrequency);
    EXPECT_FALSE(n.presentation.durationHint);
    EXPECT_EQ(n.presentation.defaultPosition.centre.ticks(), 0);
    EXPECT_EQ(n.presentation.defaultPosition.timePerUnit.ticks(), 176'400'000);
    EXPECT_TRUE(n.status.justCreated);
    EXPECT_EQ(n.status.lastSentProgress, stepTime);  // the session begins at the step's time
    EXPECT_TRUE(n.status.regionsDirty);
    EXPECT_FALSE(n.status.justCleanedUp);
    EXPECT_FALSE(n.status.justSummarisedTiming);
    EXPECT_EQ(state::count(n.status.pendingRedraws), 0);
    EXPECT_EQ(n.status.context->tempDir.path, std::optional<std::string>("/tmp/x"));
    // Holders the old session still has count on the same bound as the new
    // session's.
    EXPECT_EQ(n.status.context->tempDir.descriptors, descriptors);
    // The new session goes on with the server's context: the same record,
    // folder and naming state.
    EXPECT_EQ(n.status.context, context);
    EXPECT_EQ(state::count(n.recordings), 0);
    EXPECT_FALSE(n.playback);
    EXPECT_EQ(n.nextRegionNumber, 12);  // region numbers are never given twice
    EXPECT_EQ(n.nextRecordingId, 9);    // nor recording ids

    // A second new session finds no callbacks and still answers success.
    state::StepResult again = state::newSession(r.state, stepTime);
    // A second call on the new state finds no callbacks and still answers the single success line,
    // so an empty callback list is not treated as a failure.
    EXPECT_EQ(linesOf(again.responses), Lines{successLine});
}

// The scene is (withAlignmentRegions, size hint, dpi). setScene must send no response, empty the
// pending redraws and mark regions dirty. It must also log the dirty line exactly three times
// along with the setting line.
TEST(SetScene, SetsTheSceneEmptiesRedrawsAndMarksDirtyThreeTimes) {
    testsupport::expectLog(
        "app",
        [] {
            AppState s = withPendingRedraw(freshSession());
            s.status.regionsDirty = false;
            state::StepResult r = state::setScene(std::move(s), {false, {640, 480}, 120});
            // Inside the log callback, any wrong state ends the callback with _exit(2) instead of
            // using EXPECT macros.
            if (!r.responses.empty() || state::count(r.state.status.pendingRedraws) != 0 ||
                !r.state.status.regionsDirty || r.state.presentation.sizeHint.width != 640 ||
                r.state.presentation.sizeHint.height != 480 || r.state.presentation.dpi != 120 ||
                r.state.presentation.withAlignmentRegions)
                _exit(2);
        },
        [](const std::string &log) -> std::string {
            // Fewer or more than three dirty lines fails with this message. Otherwise inOrder's
            // result decides, and an empty string means the check passed.
            if (testsupport::occurrences(log, "[app] withRegionsDirty: true\n") != 3) return "not three dirty lines";
            return testsupport::inOrder(
                log, {"[app] Setting withAlignmentRegions to false, sizeHint to 640 x 480, dpi to 120\n"});
        });
}

// With positions at 1, 2 and 3 s, the default position takes 1 s and recordings 1 and 2 take 2 s
// and 3 s. Recording 1 has alignment region 7, yet that region consumes no entry of the list. Both
// tracked locations are expected to be cleared.
TEST(SetPositions, SkipsAlignmentPanesAndClearsTrackedLocations) {
    AppState s = withRecording(withRecording(freshSession(), "a.wav"), "b.wav");
    state::Recording first = recording(s, 1);
    first.alignmentRegion = 7;
    first.trackedLocation = state::TrackedLocation{RealTime::fromSeconds(1), 0.5};
    // inserted returns a new map, so the edited copy must be written back into s for setPositions
    // to see it.
    s.recordings = state::inserted(std::move(s.recordings), 1, first);
    state::Recording second = recording(s, 2);
    second.trackedLocation = state::TrackedLocation{RealTime::fromSeconds(2), 0.25};
    s.recordings = state::inserted(std::move(s.recordings), 2, second);

    state::StepResult r = state::setPositions(s, {pos(1, 0.1), pos(2, 0.2), pos(3, 0.3)});
    EXPECT_EQ(recording(r.state, 1).position.centre, RealTime::fromSeconds(2));
    EXPECT_EQ(recording(r.state, 1).position.timePerUnit, RealTime::fromSeconds(0.2));
    EXPECT_EQ(recording(r.state, 2).position.centre, RealTime::fromSeconds(3));
    EXPECT_FALSE(recording(r.state, 1).trackedLocation);
    EXPECT_FALSE(recording(r.state, 2).trackedLocation);
    EXPECT_EQ(r.state.presentation.defaultPosition.centre, RealTime::fromSeconds(1));

    // Fewer positions than panes: the later recordings keep theirs.
    state::StepResult short_ = state::setPositions(s, {pos(1, 0.1), pos(4, 0.4)});
    EXPECT_EQ(recording(short_.state, 1).position.centre, RealTime::fromSeconds(4));
    EXPECT_EQ(recording(short_.state, 2).position.centre, recording(s, 2).position.centre);
    EXPECT_TRUE(recording(short_.state, 2).trackedLocation);
}

// An empty list still empties the pending redraws and marks regions dirty. The default and the
// recording's time per unit both stay at the 176'400'000-tick default.
TEST(SetPositions, AnEmptyListChangesNoPositionButMarksDirty) {
    AppState s = withPendingRedraw(withRecording(freshSession(), "a.wav"));
    s.status.regionsDirty = false;
    state::StepResult r = state::setPositions(s, {});
    EXPECT_TRUE(r.state.status.regionsDirty);
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 0);
    EXPECT_EQ(r.state.presentation.defaultPosition.timePerUnit.ticks(), 176'400'000);
    EXPECT_EQ(recording(r.state, 1).position.timePerUnit.ticks(), 176'400'000);
}

// Unlike setScene and setPositions, this step must leave the one pending redraw in place while
// still marking regions dirty.
TEST(SetReferenceTuningFrequency, SetsTheValueAndKeepsPendingRedraws) {
    AppState s = withPendingRedraw(freshSession());
    s.status.regionsDirty = false;
    state::StepResult r = state::setReferenceTuningFrequency(s, 442.5);
    EXPECT_EQ(r.state.presentation.referenceTuningFrequency, std::optional<double>(442.5));
    EXPECT_TRUE(r.state.status.regionsDirty);
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 1);
}

// Recordings are addressed by their public id "id/fileName", such as "2/b.wav". Setting a tracked
// location changes only that recording, sends nothing and leaves regionsDirty false.
TEST(TrackedLocation, SetAndClearByPublicIdAndUnknownIdsAreIgnored) {
    AppState s = withRecording(withRecording(freshSession(), "a.wav"), "b.wav");
    s.status.regionsDirty = false;
    state::TrackedLocation at{RealTime::fromSeconds(1.5), 0.75};
    state::StepResult set = state::setTrackedLocation(s, "2/b.wav", at);
    EXPECT_TRUE(set.responses.empty());
    ASSERT_TRUE(recording(set.state, 2).trackedLocation);
    EXPECT_EQ(recording(set.state, 2).trackedLocation->time, at.time);
    EXPECT_EQ(recording(set.state, 2).trackedLocation->y, 0.75);
    EXPECT_FALSE(recording(set.state, 1).trackedLocation);
    EXPECT_FALSE(set.state.status.regionsDirty);

    // An id that matches no recording gives no response and changes nothing.
    state::StepResult unknown = state::setTrackedLocation(set.state, "9/zzz", at);
    EXPECT_TRUE(unknown.responses.empty());
    EXPECT_TRUE(recording(unknown.state, 2).trackedLocation);

    state::StepResult cleared = state::clearTrackedLocation(set.state, "2/b.wav");
    EXPECT_FALSE(recording(cleared.state, 2).trackedLocation);
    // "2/b" is not a full public id, so it matches no recording and the tracked location stays.
    state::StepResult clearUnknown = state::clearTrackedLocation(set.state, "2/b");
    EXPECT_TRUE(recording(clearUnknown.state, 2).trackedLocation);
}

// An unknown id produces no response but is not silent in the log: one WARNING line names the id.
TEST(TrackedLocation, UnknownRecordingIsLoggedAtWarning) {
    testsupport::expectLog(
        "app", [] { state::setTrackedLocation(freshSession(), "3/x", {RealTime(), 0.0}); },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"WARNING: [app] setTrackedLocation: Recording 3/x not found\n"});
        });
}

// Every case below starts from the same s, with one pending redraw and regionsDirty false. Even a
// same-value call empties the redraws, but only a changed value marks regions dirty.
TEST(VisualModeAndOverlay, SameValueOnlyEmptiesRedrawsOtherValueIsRecordedAndMarksDirty) {
    AppState s = withPendingRedraw(freshSession());
    s.status.regionsDirty = false;

    state::StepResult same = state::setVisualMode(s, VisualMode::Waveform, foundation::Clock::now);
    EXPECT_EQ(state::count(same.state.status.pendingRedraws), 0);
    EXPECT_FALSE(same.state.status.regionsDirty);

    state::StepResult other = state::setVisualMode(s, VisualMode::Vectrogram, foundation::Clock::now);
    EXPECT_EQ(other.state.presentation.visualMode, VisualMode::Vectrogram);
    EXPECT_TRUE(other.state.status.regionsDirty);
    EXPECT_EQ(state::count(other.state.status.pendingRedraws), 0);

    // OverlayLevel::None is the fresh default, so this is the same-value case.
    state::StepResult sameLevel = state::setOverlayLevel(s, OverlayLevel::None);
    EXPECT_EQ(state::count(sameLevel.state.status.pendingRedraws), 0);
    EXPECT_FALSE(sameLevel.state.status.regionsDirty);

    state::StepResult level = state::setOverlayLevel(s, OverlayLevel::Both);
    EXPECT_EQ(level.state.presentation.overlayLevel, OverlayLevel::Both);
    EXPECT_TRUE(level.state.status.regionsDirty);
}

// Each call logs either a no-change line or a "changing from … to …" line. Every change is
// followed by a withRegionsDirty line, in this order.
TEST(VisualModeAndOverlay, LogLines) {
    testsupport::expectLog(
        "app",
        [] {
            AppState s = freshSession();
            state::setVisualMode(s, VisualMode::Waveform, foundation::Clock::now);
            // Only the mode change is stored back into s. The same-value call before it is made
            // only for its log line.
            s = state::setVisualMode(s, VisualMode::Stereogram, foundation::Clock::now).state;
            state::setOverlayLevel(s, OverlayLevel::None);
            state::setOverlayLevel(s, OverlayLevel::Both);
        },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"[app] Visual mode update called, but no change to mode\n",
                                              "[app] Visual mode changing from waveform to stereogram\n",
                                              "[app] withRegionsDirty: true\n",
                                              "[app] Overlay level update called, but no change to level\n",
                                              "[app] Overlay level changing from overlay-none to overlay-both\n",
                                              "[app] withRegionsDirty: true\n"});
        });
}

// aligned() gives two recordings, each with an alignment result, and a reference on "ref.wav". It
// clears regionsDirty so each test can see whether the step sets it again.
class AlignmentReferenceTest : public ::testing::Test {
protected:
    // Two recordings, both aligned, and a reference set on "ref.wav".
    AppState aligned() {
        AppState s = withRecording(withRecording(freshSession(), "a.wav"), "b.wav");
        for (int64_t id : {1, 2}) {
            state::Recording r = recording(s, id);
            r.info.alignment = state::AlignmentResult{RealTime::fromSeconds(0.02), {}};
            s.recordings = state::inserted(std::move(s.recordings), id, r);
        }
        s.presentation.alignmentReference = state::AlignmentReference{"ref.wav", nullptr};
        s.status.regionsDirty = false;
        return s;
    }
};

// An empty file name clears the reference and every recording's alignment. The step still stores
// the new method, marks regions dirty and answers success.
TEST_F(AlignmentReferenceTest, EmptyFileNameClearsReferenceAndAlignments) {
    state::StepResult r =
        state::setAlignmentReference(aligned(), "", AlignmentMethod::Timewarp, foundation::Clock::now);
    EXPECT_EQ(linesOf(r.responses), Lines{successLine});
    EXPECT_FALSE(r.state.presentation.alignmentReference);
    EXPECT_EQ(r.state.presentation.alignmentMethod, AlignmentMethod::Timewarp);
    EXPECT_FALSE(recording(r.state, 1).info.alignment);
    EXPECT_FALSE(recording(r.state, 2).info.alignment);
    EXPECT_TRUE(r.state.status.regionsDirty);
}

// The same file with the current method, TimewarpWithTuning (the default), changes nothing.
// Alignments stay, the dirty flag stays false, and success is still answered.
TEST_F(AlignmentReferenceTest, SameFileAndMethodIsNothingToDo) {
    state::StepResult r =
        state::setAlignmentReference(aligned(), "ref.wav", AlignmentMethod::TimewarpWithTuning, foundation::Clock::now);
    EXPECT_EQ(linesOf(r.responses), Lines{successLine});
    ASSERT_TRUE(r.state.presentation.alignmentReference);
    EXPECT_TRUE(recording(r.state, 1).info.alignment);
    EXPECT_FALSE(r.state.status.regionsDirty);
}

// The path names a file that was never written in a new temp folder, so opening it fails. The
// answer is a failure quoting the path, and the state is handled as a cleared reference: the
// method is stored, alignments are dropped and regions are marked dirty.
TEST_F(AlignmentReferenceTest, AReferenceThatCannotBeOpenedAnswersFailureAndClearsTheReference) {
    testsupport::AudioTempDir dir;
    const std::string missing = dir.file("other.wav");
    state::StepResult r =
        state::setAlignmentReference(aligned(), missing, AlignmentMethod::Timewarp, foundation::Clock::now);
    EXPECT_EQ(linesOf(r.responses),
              Lines{R"({"message":"File \")" + missing + R"(\" not found","response-type":"failure"})"});
    EXPECT_FALSE(r.state.presentation.alignmentReference);
    EXPECT_EQ(r.state.presentation.alignmentMethod, AlignmentMethod::Timewarp);
    EXPECT_FALSE(recording(r.state, 1).info.alignment);
    EXPECT_TRUE(r.state.status.regionsDirty);
}

// The tuning is sent only for the recording whose file name equals the reference's. With no
// reference, nothing is sent. With recording 3 (441.0 Hz) as the reference, the frequency is
// printed as 441.
TEST(EmitEstimatedTuning, TheReferenceRecordingsTuningOrNothing) {
    AppState s = withRecording(withRecording(withRecording(freshSession(), "a.wav"), "b.wav"), "c.wav");
    EXPECT_TRUE(state::emitEstimatedTuning(s).responses.empty());
    for (auto [id, hz] : {std::pair<int64_t, double>{2, 439.5}, {3, 441.0}}) {
        state::Recording r = recording(s, id);
        r.info.tuning = hz;
        s.recordings = state::inserted(std::move(s.recordings), id, r);
    }
    EXPECT_TRUE(state::emitEstimatedTuning(s).responses.empty()) << "no reference";
    s.presentation.alignmentReference = state::AlignmentReference{recording(s, 3).info.audioDescription.fileName, {}};
    EXPECT_EQ(linesOf(state::emitEstimatedTuning(s).responses),
              Lines{R"({"frequency":441,"response-type":"estimated-reference-tuning-frequency"})"});
    // Moving the reference to recording 1, which has no tuning, sends nothing, even though
    // recording 3 still holds 441 Hz.
    s.presentation.alignmentReference->fileName = recording(s, 1).info.audioDescription.fileName;
    EXPECT_TRUE(state::emitEstimatedTuning(s).responses.empty()) << "a former reference's tuning is not sent";
}

}  // namespace
