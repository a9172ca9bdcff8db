// Every region that region creation makes, in every visual mode, has the
// kind its name says: the kind comes from the pane its pipeline built, so a
// pipeline that builds the pane of another kind shows here.
#include "panes/FileAudio.h"
#include "state/RegionCreation.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using state::PaneKind;
using state::VisualMode;

// The text after "<n>/<public id>-" of a region's name.
std::string kindText(const state::Region &g, const std::string &publicId) {
    // Searching for the slash before the public id skips the leading number, so
    // "12/1/a.wav-tracked-detail" with "1/a.wav" gives "tracked-detail"; the name must contain
    // that prefix.
    const std::string prefix = "/" + publicId + "-";
    return g.name.substr(g.name.find(prefix) + prefix.size());
}

TEST(RegionKinds, EveryRegionOfEveryModeHasTheKindItsNameSays) {
    testsupport::AudioTempDir dir;
    const std::string file = dir.file("a.wav");
    // A short 16-bit sine file at 44100 Hz is written to the temporary folder so the mode
    // pipelines have real audio to analyse.
    testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(2, 22050, 44100, 440))));
    auto opened = audiofile::openRecordingFile(file, storage::TempFolder(dir.path()), foundation::Clock::now);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
    // The recording carries the opened audio and its duration; without audio, a mode pass makes
    // only the salient overlay.
    state::AppState s = statetest::withRecording(
        state::AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0), "a.wav",
        audio->description().duration, audio);
    // Companions are made before the loop, so each pass below meets only the regions its own mode
    // adds.
    s = state::createCompanionRegions(std::move(s));

    // The content regions of each mode, in the order they are made.
    const struct {
        VisualMode mode;
        std::vector<PaneKind> content;
    } modes[] = {
        {VisualMode::Waveform, {PaneKind::Waveform}},
        {VisualMode::MagnitudeSpectrogram, {PaneKind::LogMagnitudeSpectrogram}},
        {VisualMode::MelodicRangeSpectrogram, {PaneKind::MelodicRangeSpectrogram}},
        {VisualMode::Stereogram, {PaneKind::Stereogram}},
        {VisualMode::ReassigningSpectrogram, {PaneKind::ReassigningSpectrogram}},
        {VisualMode::CqSpectrogram, {PaneKind::CQSpectrogram}},
        {VisualMode::Vectrogram, {PaneKind::Vectrogram}},
        {VisualMode::PitchTrack, {PaneKind::PitchTrackBackground, PaneKind::PitchTrack}},
    };
    const std::map<std::string, PaneKind> companions = {
        {"metadata", PaneKind::Metadata},
        {"time-ruler-ticks", PaneKind::TimeRulerTicks},
        {"time-ruler-labels", PaneKind::TimeRulerLabels},
        {"tracked-detail", PaneKind::SpectrogramTrackedDetail},
    };
    for (const auto &m : modes) {
        const std::string mode = state::visualModeName(m.mode);
        SCOPED_TRACE(mode);
        // Numbers are taken in order, so the regions of this mode are those from first up to the
        // counter after the call.
        const int64_t first = s.nextRegionNumber;
        std::vector<state::Response> errors;
        // errors gathers the responses of failed pipelines, and none is expected in any mode.
        s = state::createModeRegions(std::move(s), m.mode, foundation::Clock::now, &errors);
        EXPECT_TRUE(errors.empty());
        std::vector<PaneKind> content;
        for (int64_t id = first; id < s.nextRegionNumber; ++id) {
            const state::Region g = *state::lookup(s.regions, id);
            const std::string text = kindText(g, "1/a.wav");
            // Content regions are named with the mode alone, and their kinds are gathered in order
            // to compare with the table. Salient overlays, scales and other companions are checked
            // one by one; companions.at throws on an unknown suffix, which fails the test.
            if (text == mode) content.push_back(g.kind());
            else if (text == mode + "-salient") EXPECT_EQ(g.kind(), PaneKind::SalientMoments) << g.name;
            else if (text == mode + "-scale") EXPECT_EQ(g.kind(), PaneKind::VerticalScale) << g.name;
            else EXPECT_EQ(g.kind(), companions.at(text)) << g.name;
        }
        EXPECT_EQ(content, m.content);
    }
    // The companions made before the modes' regions.
    for (int64_t id : statetest::recording(s, 1).regions) {
        const state::Region g = *state::lookup(s.regions, id);
        const std::string text = kindText(g, "1/a.wav");
        // Only names found in the companion table are checked here; other regions in the list are
        // skipped.
        if (companions.count(text)) {
            EXPECT_EQ(g.kind(), companions.at(text)) << g.name;
        }
    }
    // Runs the close callbacks gathered in the context, for the files opened during the test.
    s.status.context->closes->callAll();
}

}  // namespace
