/*
 * Checks the text that state::describe builds for an AppState: a status line, a presentation line,
 * then a line for each recording and each region. The fixtures add recordings and regions, and the
 * expected strings pin each field's wording, including "*none*" for absent values and "?" for
 * durations that are uncertain or unknown.
 */
#include "state/Describe.h"
#include "tests/state/StateFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace statetest;

TEST(Describe, FreshState) {
    // The second argument shows up as "Last sent progress: 1500"; the other values are what a
    // newly created state holds, such as the waveform mode and the 800x500 size hint.
    AppState s = AppState::create(state::ServerContext::make(), 1500);
    EXPECT_EQ(state::describe(s),
              ">> Status: Just created: true - Just cleaned up: false - Just summmarised timing: false - "
              "Last sent progress: 1500 - Pending redraws {} - Regions dirty true\n"
              ">> Presentation: Mode waveform - Alignment reference *none* - Alignment method timewarp-with-tuning - "
              "Reference tuning frequency *none* - Default position centre 0, timePerUnit 0.1 - Alignment regions "
              "true - Size hint 800x500 - DPI 96 - Duration hint *none*\n"
              ">> Recordings:\n\n>> Regions:\n\n");
}

TEST(Describe, RecordingsAndRegions) {
    AppState s = AppState::create(state::ServerContext::make(), 0);
    s = withRecording(std::move(s), "a.wav", state::AudioDuration::uncertain(RealTime::fromSeconds(2.5)));
    s = withRecording(std::move(s), "b.wav", state::AudioDuration::unknown());
    state::Recording a = recording(s, 1);
    a.info.tuning = 440.5;
    a.info.salientMoments = std::vector<state::SalientMoment>{{RealTime(), 0.5}, {RealTime(), 0.25}};
    // An empty AlignmentResult is enough for "(aligned)"; recording 2 has none and prints
    // "(unaligned)".
    a.info.alignment = state::AlignmentResult{};
    // The regions print in the order this list holds them, [4, 3], not sorted.
    a.regions = {4, 3};
    a.alignmentRegion = 3;
    a.trackedLocation = state::TrackedLocation{RealTime::fromSeconds(-1.5), 0.25};
    s.recordings = state::inserted(std::move(s.recordings), 1, a);
    // An empty mode list prints as <all modes>.
    s = withRegion(std::move(s), 3, 1, state::PaneKind::Alignment, {});
    // Region 3 is replaced by a copy with the Aligning lifetime, which prints as <aligning>;
    // region 4 is left alone and prints <always>.
    s.regions = [&] {
        state::Region g = *state::lookup(s.regions, 3);
        g.visibility.lifetime = state::Visibility::Lifetime::Aligning;
        return state::inserted(s.regions, 3, g);
    }();
    s = withRegion(std::move(s), 4, 1, state::PaneKind::Waveform, {state::VisualMode::Waveform});

    const std::string text = state::describe(s);
    // Only the text from the recordings header on is compared, so the status and presentation
    // lines, checked in FreshState, play no part here.
    const std::string block = text.substr(text.find(">> Recordings:"));
    EXPECT_EQ(block,
              ">> Recordings:\n"
              "Recording #1 \"1/a.wav\" {<file:a.wav> <artist:An Artist> <track:A Track> 2 ch @ 44100 Hz [2.5?]} "
              "(aligned) (2 salient moments) (tuning 440.5 Hz) - Regions [4, 3] - Alignment region 3 - "
              "Position centre 0, timePerUnit 0.1 - Tracked location time -1.5, y 0.25\n"
              "Recording #2 \"2/b.wav\" {<file:b.wav> <artist:An Artist> <track:A Track> 2 ch @ 44100 Hz [??]} "
              "(unaligned) (salient moments being calculated) (tuning being calculated) - Regions [] - "
              "Alignment region *none* - Position centre 0, timePerUnit 0.1 - Tracked location *none*\n"
              ">> Regions:\n"
              "Region #3 \"3/rec-Alignment\" [Recording #1, Alignment] <all modes> <aligning>\n"
              "Region #4 \"4/rec-Waveform\" [Recording #1, Waveform] waveform <always>\n");
}

// A file without artist or track tags shows "*none*" for them.
TEST(Describe, AbsentArtistAndTrackShowNone) {
    state::AudioDescription a;
    a.fileName = "c.wav";
    a.channels = 1;
    a.sampleRate = 8000;
    EXPECT_EQ(state::audioDescriptionText(a), "<file:c.wav> <artist:*none*> <track:*none*> 1 ch @ 8000 Hz [??]");
}

}  // namespace
