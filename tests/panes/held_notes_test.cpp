// Held notes shown as a front end shows the pitch-track view: a recording
// opened as a file, the pane's pitch curve read through the pane's own value
// scale, each hundredth of a second of a note against the note played there
// (held-notes/*.abc, made into the recordings by held-notes/make.sh).
//
// - A piano melody from G4 to A5 (melody.mp3). Held notes from G5 up used to
//   flicker between the note and 40 to 100 cents above it: the cepstral
//   pitch of such a note lies that much sharp, and its refinement against
//   the spectrum stopped on a small peak on the flank of the note's own.
// - A church organ from G3 to C6 (organ.mp3). Its fundamental lies within a
//   few dB of its strongest partial, but its cepstrum often peaks at a half
//   or a quarter of the period: eleven of its twenty notes were drawn one or
//   two octaves high over most of their length.
// - A clarinet's E4, G4, C5 held for three seconds and E5 (clarinet.wav).
//   The C5 is loudest at its third harmonic, and its line left the note for
//   the third harmonic over 0.4 s.
// - Five seconds of white noise (made here), which holds up no note.
//
// Where the line lies near the note (within a semitone and a half), it lies
// within 10 cents of it over 90 % of that time in every note of the piano
// and the clarinet; the organ's own pitch wavers by more than that. Which
// line the decoding follows is the method's own: near the note over 85 to
// 90 % of each recording, but a note can lose a tenth to a third of a
// second of its line to its lower octave or to the note before
// (docs/pitch.md, "Pitch track").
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
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double unitsPerSecond = 100.0;

struct HeldNote {
    double note;     // MIDI
    double seconds;  // how long, from the end of the one before (the first from 0 s)
};

struct Recording {
    const char *file;  // in tests/panes/held-notes
    std::vector<HeldNote> notes;
    // Of each note's time near the note, the share within 10 cents of it
    // (none: not asked of an organ whose own pitch wavers by more).
    std::optional<double> within10CentsOfNear;
    // Of the whole recording's time, the share near the note played.
    double near;
    // Of each note's time, the largest share drawn at its second, third or
    // fourth harmonic (12, 19 or 24 semitones up).
    double atHarmonic;
};

std::vector<HeldNote> oneASecond(const std::vector<double> &notes) {
    std::vector<HeldNote> out;
    for (double n : notes) out.push_back({n, 1.0});
    return out;
}

double lengthOf(const std::vector<HeldNote> &notes) {
    double t = 0.0;
    for (const HeldNote &n : notes) t += n.seconds;
    return t;
}

// The whole recording, a hundred units a second.
panes::PaneValues heldNotesPane(double seconds) {
    panes::PaneValues v;
    v.width = unitsPerSecond * seconds, v.height = 600;
    v.position = panes::Position{foundation::RealTime::fromSeconds(seconds / 2),
                                 foundation::RealTime::fromSeconds(1.0 / unitsPerSecond)};
    v.mode = streams::RenderMode::nonBlocking();
    return v;
}

rendertest::ShownPane shownRegion(const panes::RegionWork &work, const std::string &name, const panes::PaneValues &v) {
    panes::PaneSubject subject;
    subject.regionName = name;
    const protocol::RegionView view = panes::renderRegionView(work, subject, v, foundation::Clock::now);
    EXPECT_TRUE(view.pane.has_value()) << name;
    if (!view.pane) return {};
    const std::string &svg = std::get<protocol::SvgPane>(*view.pane).text;
    EXPECT_TRUE(rendertest::wellFormedSvg(svg, name.substr(name.find('/') + 1)));
    return rendertest::readShown(svg);
}

// What a front end shows of a recording's pitch-track view: the pane of the
// whole recording, a hundred units a second, and its value scale.
struct ShownTrack {
    panes::PaneValues pane;
    rendertest::ShownPane track;
    panetest::ScaleReading scale;
};

void showTrack(const std::string &path, double seconds, ShownTrack &out) {
    testsupport::AudioTempDir dir;
    auto opened = audiofile::openRecordingFile(path, storage::TempFolder(dir.path()), foundation::Clock::now);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const panes::FileAudio audio(std::move(*opened));
    std::optional<panes::PipelineConstructor> k = panes::pipelineConstructor(foundation::VisualMode::PitchTrack);
    ASSERT_TRUE(k.has_value());
    panes::PipelineInputs in{1, "1/held-pitch-track", audio.frames(), audio.framesMono24kHz(),
                             storage::TempFolder(dir.path()), std::nullopt, {}, {}, foundation::Clock::now};
    const panes::ModePipeline p = k->build(in);
    for (int i = 0; i < 100000 && p.work->hasWork(); ++i) p.work->advance(1000000000, foundation::Clock::now);
    ASSERT_FALSE(p.work->hasWork());
    ASSERT_FALSE(p.scales.empty());

    out.pane = heldNotesPane(seconds);
    out.track = shownRegion(*p.work, "1/held-pitch-track", out.pane);
    out.scale =
        panetest::readScale(shownRegion(panes::RegionWork(panes::ScalePane{p.scales[0]}), "1/held-scale", out.pane));
}

bool isLine(const rendertest::ShownPath &path) {
    return path.style.count("stroke") && path.style.at("stroke") == "black";
}

void expectReadAsPlayed(const Recording &r) {
    ShownTrack shown;
    showTrack(std::string(KS_SOURCE_DIR "/tests/panes/held-notes/") + r.file, lengthOf(r.notes), shown);
    if (::testing::Test::HasFatalFailure()) return;
    const panes::PaneValues &v = shown.pane;
    // Each unit of width (a hundredth of a second): how far above the note
    // played there each line drawn there reads, in semitones.
    std::map<int64_t, std::vector<double>> above;
    for (const rendertest::ShownPath &path : shown.track.paths) {
        if (!isLine(path)) continue;
        for (const rendertest::ShownPoint &pen : panetest::strokePoints(path)) {
            const double t = panetest::secondsAt(v, pen.x);
            double from = 0.0;
            for (const HeldNote &n : r.notes) {
                if (t >= from && t < from + n.seconds)
                    above[int64_t(std::floor(t * unitsPerSecond))].push_back(shown.scale.noteAt(pen.y) - n.note);
                from += n.seconds;
            }
        }
    }
    int64_t nearAll = 0;
    double from = 0.0;
    for (const HeldNote &n : r.notes) {
        int64_t within10Cents = 0, near = 0, atHarmonic = 0;
        for (auto u = above.lower_bound(int64_t(std::round(from * unitsPerSecond)));
             u != above.end() && u->first < int64_t(std::round((from + n.seconds) * unitsPerSecond)); ++u) {
            double nearest = 1e9;
            bool harmonic = false;
            for (double d : u->second) {
                nearest = std::min(nearest, std::abs(d));
                for (double h : {12.0, 19.0, 24.0}) harmonic = harmonic || std::abs(d - h) <= 1.5;
            }
            within10Cents += nearest <= 0.1;
            near += nearest <= 1.5;
            atHarmonic += harmonic;
        }
        nearAll += near;
        const double units = n.seconds * unitsPerSecond;
        if (r.within10CentsOfNear) {
            EXPECT_GE(double(within10Cents), *r.within10CentsOfNear * double(near))
                << r.file << ": note " << n.note << " from " << from << " s: " << within10Cents << " of " << near
                << " hundredths of a second near the note within 10 cents";
        }
        EXPECT_LE(double(atHarmonic), r.atHarmonic * units)
            << r.file << ": note " << n.note << " from " << from << " s: " << atHarmonic << " of " << units
            << " hundredths of a second drawn at a harmonic";
        from += n.seconds;
    }
    EXPECT_GE(double(nearAll), r.near * unitsPerSecond * lengthOf(r.notes)) << r.file;
}

TEST(HeldNotes, PianoMelodyReadsAsTheNotesPlayedThroughTheValueScale) {
    // G4 B4 D5 G5 A5 F#5 E5 C5 A4 G5 A5 D5 F#5 A5 G5.
    expectReadAsPlayed({"melody.mp3", oneASecond({67, 71, 74, 79, 81, 78, 76, 72, 69, 79, 81, 74, 78, 81, 79}), 0.9,
                        0.9, 0.05});
}

TEST(HeldNotes, OrganNotesAreDrawnAtTheirOwnOctave) {
    // G3 B3 C4 D4 G4 B4 C5 D5 E5 F#5 G5 A5 B5 C6 A3 E4 G5 D5 B4 G4.
    expectReadAsPlayed({"organ.mp3",
                        oneASecond({55, 59, 60, 62, 67, 71, 72, 74, 76, 78, 79, 81, 83, 84, 57, 64, 79, 74, 71, 67}),
                        std::nullopt, 0.85, 0.25});
}

TEST(HeldNotes, ClarinetC5LoudestAtItsThirdHarmonicIsDrawnAtItsOwnPitch) {
    expectReadAsPlayed({"clarinet.wav", {{64, 1}, {67, 1}, {72, 3}, {76, 1}}, 0.9, 0.9, 0.05});
}

// White noise holds up no note. The refinement's octave steps took its pitch
// candidates down to the bass, and its pane drew a line over 40 to 56 % of
// its length, around 70 to 140 Hz.
TEST(HeldNotes, WhiteNoiseIsDrawnAsNoNote) {
    testsupport::AudioTempDir dir;
    std::mt19937 random(20261217);
    std::vector<float> samples(5 * 24000);
    for (float &x : samples) x = float(0.3 * (double(random()) / 2147483648.0 - 1.0));
    testsupport::writeFile(dir.file("white.wav"), testsupport::wavFile(1, 1, 24000, 16, testsupport::pcm16(samples)));
    ShownTrack shown;
    showTrack(dir.file("white.wav"), 5.0, shown);
    if (HasFatalFailure()) return;
    std::set<int64_t> drawn;  // hundredths of a second with a line
    for (const rendertest::ShownPath &path : shown.track.paths)
        if (isLine(path))
            for (const rendertest::ShownPoint &pen : panetest::strokePoints(path))
                drawn.insert(int64_t(std::floor(panetest::secondsAt(shown.pane, pen.x) * unitsPerSecond)));
    EXPECT_LE(drawn.size(), 25u) << "of 500 hundredths of a second";
}

}  // namespace
