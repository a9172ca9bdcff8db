// A piano melody of held notes from G4 to A5 (held-notes/melody.abc, made
// into held-notes/melody.mp3 by held-notes/make.sh) shown as a front end
// shows the pitch-track view: the file opened as a recording, the pane's
// pitch curve read through the pane's own value scale. Held notes from G5 up
// used to flicker between the note and 40 to 100 cents above it: the
// cepstral pitch of such a note lies that much sharp, and its refinement
// against the spectrum stopped on a small peak on the flank of the note's
// own.
//
// Where the line lies near the note (within a semitone and a half), it lies
// within 10 cents of it over 90 % of that time in every note. Which line
// the decoding follows is the method's own: near the note over 90 % of the
// melody, but a note can lose a tenth to a third of a second of its line to
// its lower octave or to the note before (docs/pitch.md, "Pitch track").
#include "audiofile/Loading.h"
#include "panes/FileAudio.h"
#include "panes/Pipelines.h"
#include "panes/RegionRendering.h"
#include "tests/panes/ShownScale.h"
#include "tests/render/svg_check.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// One note a second from 0 s: G4 B4 D5 G5 A5 F#5 E5 C5 A4 G5 A5 D5 F#5 A5 G5.
const double heldNotes[] = {67, 71, 74, 79, 81, 78, 76, 72, 69, 79, 81, 74, 78, 81, 79};
constexpr double unitsPerNote = 100.0;

// The whole melody, a hundred units a second.
panes::PaneValues melodyPane() {
    panes::PaneValues v;
    v.width = unitsPerNote * double(std::size(heldNotes)), v.height = 600;
    v.position = panes::Position{foundation::RealTime::fromSeconds(v.width / unitsPerNote / 2),
                                 foundation::RealTime::fromSeconds(1.0 / unitsPerNote)};
    v.mode = streams::RenderMode::nonBlocking();
    return v;
}

rendertest::ShownPane shownRegion(const panes::RegionWork &work, const std::string &name) {
    panes::PaneSubject subject;
    subject.regionName = name;
    const protocol::RegionView view = panes::renderRegionView(work, subject, melodyPane(), foundation::Clock::now);
    EXPECT_TRUE(view.pane.has_value()) << name;
    if (!view.pane) return {};
    const std::string &svg = std::get<protocol::SvgPane>(*view.pane).text;
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, name.substr(name.find('/') + 1)));
    return rendertest::readShown(svg);
}

TEST(HeldNotes, PianoMelodyReadsAsTheNotesPlayedThroughTheValueScale) {
    testsupport::AudioTempDir dir;
    auto opened = audiofile::openRecordingFile(KS_SOURCE_DIR "/tests/panes/held-notes/melody.mp3",
                                               storage::TempFolder(dir.path()), foundation::Clock::now);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const panes::FileAudio audio(std::move(*opened));
    std::optional<panes::PipelineConstructor> k = panes::pipelineConstructor(foundation::VisualMode::PitchTrack);
    ASSERT_TRUE(k.has_value());
    panes::PipelineInputs in{1, "1/melody-pitch-track", audio.frames(), audio.framesMono24kHz(),
                             storage::TempFolder(dir.path()), std::nullopt, {}, {}, foundation::Clock::now};
    const panes::ModePipeline p = k->build(in);
    for (int i = 0; i < 100000 && p.work->hasWork(); ++i) p.work->advance(1000000000, foundation::Clock::now);
    ASSERT_FALSE(p.work->hasWork());
    ASSERT_FALSE(p.scales.empty());

    const rendertest::ShownPane track = shownRegion(*p.work, "1/melody-pitch-track");
    const panetest::ScaleReading scale =
        panetest::readScale(shownRegion(panes::RegionWork(panes::ScalePane{p.scales[0]}), "1/melody-scale"));
    // Each unit of width (a hundredth of a second) of the melody: how far
    // from the note played there its line reads, the nearest of its lines.
    const panes::PaneValues v = melodyPane();
    std::map<int64_t, double> offNote;  // semitones
    for (const rendertest::ShownPath &path : track.paths) {
        if (path.style.count("stroke") == 0 || path.style.at("stroke") != "black") continue;
        for (const rendertest::ShownPoint &pen : panetest::strokePoints(path)) {
            const double t = panetest::secondsAt(v, pen.x);
            if (t < 0.0 || t >= double(std::size(heldNotes))) continue;
            const double off = std::abs(scale.noteAt(pen.y) - heldNotes[size_t(t)]);
            const auto [at, added] = offNote.try_emplace(int64_t(std::floor(t * unitsPerNote)), off);
            if (!added) at->second = std::min(at->second, off);
        }
    }
    int64_t nearAll = 0;
    for (size_t n = 0; n < std::size(heldNotes); ++n) {
        int64_t within10Cents = 0, near = 0;
        for (auto u = offNote.lower_bound(int64_t(n * unitsPerNote));
             u != offNote.end() && u->first < int64_t((n + 1) * unitsPerNote); ++u) {
            within10Cents += u->second <= 0.1;
            near += u->second <= 1.5;
        }
        nearAll += near;
        EXPECT_GE(double(within10Cents), 0.9 * double(near))
            << "note " << heldNotes[n] << " from " << n << " s: " << within10Cents << " of " << near
            << " hundredths of a second near the note within 10 cents";
    }
    EXPECT_GE(double(nearAll), 0.9 * unitsPerNote * double(std::size(heldNotes)));
}

}  // namespace
