// Every region of a pane stands the same way under the one rule a front end
// applies (docs/render.md: each SVG region mirrored top to bottom about its
// height; a matrix's row 0 at the bottom): the pitch track and the
// vectrogram of the notes A4 D5 F#5 A5, read through the scales sent for
// the same pane (a value scale by its labels at their ticks, a keyboard by
// its C markers), give the notes played, and so does the melodic-range
// image read through its y range.
#include "panes/Pipelines.h"
#include "panes/RegionRendering.h"
#include "summary/RegionWork.h"
#include "tests/panes/HarmonicTone.h"
#include "tests/panes/ShownScale.h"
#include "tests/render/svg_check.h"
#include "tests/render/svg_reader.h"
#include "tests/spectral/sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using foundation::RealTime;
using foundation::VisualMode;
using rendertest::ShownPane;
using rendertest::ShownPoint;
using panetest::ScaleReading;
using panetest::readScale;
using panetest::noteOfHz;
using panetest::strokePoints;

// A4 D5 F#5 A5, a second each from 0.5 s, ten equal harmonics, in 5 s.
constexpr double tuneStart = 0.5, noteSeconds = 1.0;
const double tuneNotes[] = {69.0, 74.0, 78.0, 81.0};

double hzOf(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

const streams::RandomAccess &tuneSource() {
    static const streams::RandomAccess source = [] {
        const double R = panetest::toneRate;
        std::vector<double> s(size_t(5 * R), 0.0);
        for (size_t k = 0; k < std::size(tuneNotes); ++k) {
            const double f = hzOf(tuneNotes[k]);
            const size_t from = size_t((tuneStart + double(k) * noteSeconds) * R), to = from + size_t(noteSeconds * R);
            for (size_t n = from; n < to; ++n)
                for (int h = 1; h <= 10; ++h)
                    s[n] += 0.05 * std::sin(2.0 * std::numbers::pi * f * h * double(n - from) / R);
        }
        return spectral_test::monoSource(std::move(s), R);
    }();
    return source;
}

// The note played at a time, if any, with the time's distance from the
// note's nearer end.
struct Played {
    double note = 0.0;
    double inside = 0.0;
};
std::optional<Played> playedAt(double seconds) {
    const double k = std::floor((seconds - tuneStart) / noteSeconds);
    if (k < 0.0 || k >= double(std::size(tuneNotes))) return std::nullopt;
    const double from = tuneStart + k * noteSeconds;
    return Played{tuneNotes[size_t(k)], std::min(seconds - from, from + noteSeconds - seconds)};
}

// The pipeline of a mode with its content region worked to the end.
panes::ModePipeline analysedPipeline(VisualMode mode, const std::string &name) {
    std::optional<panes::PipelineConstructor> k = panes::pipelineConstructor(mode);
    EXPECT_TRUE(k.has_value());
    panes::PipelineInputs in{1, name, tuneSource(), tuneSource(), storage::TempFolder(), std::nullopt, {}, {},
                             foundation::Clock::now};
    panes::ModePipeline p = k->build(in);
    for (int i = 0; i < 100000 && p.work->hasWork(); ++i) p.work->advance(1000000000, foundation::Clock::now);
    EXPECT_FALSE(p.work->hasWork());
    return p;
}

// The whole tune over 800 x 500; the melodic range, whose columns are made
// as they are read, drawn in the complete mode.
protocol::RegionView drawnRegion(const panes::RegionWork &work, const std::string &name,
                                 const streams::RenderMode &mode = streams::RenderMode::nonBlocking()) {
    panes::PaneSubject subject;
    subject.regionName = name;
    panes::PaneValues v = panetest::wholePane();
    v.mode = mode;
    return panes::renderRegionView(work, subject, v, foundation::Clock::now);
}

// A region's SVG as shown, checked well-formed.
ShownPane shown(const protocol::RegionView &view) {
    EXPECT_TRUE(view.pane.has_value());
    const std::string &svg = std::get<protocol::SvgPane>(*view.pane).text;
    EXPECT_TRUE(rendertest::wellFormedSvg(svg));
    return rendertest::readShown(svg);
}

ShownPane shownScale(const panes::VerticalScale &scale) {
    return shown(drawnRegion(panes::RegionWork(panes::ScalePane{scale}), "1/tune-scale"));
}

double secondsAt(double x) { return panetest::secondsAt(panetest::wholePane(), x); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// Each pitch-track line, read through the scale at its pen positions well
// inside a note, gives that note; every note has a line over most of it.
void expectPitchLinesOnTheNotes(const ShownPane &track, const ScaleReading &scale, const char *scaleName) {
    std::map<double, double> covered;  // note -> seconds of line on it
    size_t lines = 0;
    for (const rendertest::ShownPath &p : track.paths) {
        if (p.style.count("stroke") == 0 || p.style.at("stroke") != "black") continue;
        std::map<double, std::vector<ShownPoint>> byNote;
        for (const ShownPoint &pen : strokePoints(p))
            if (auto played = playedAt(secondsAt(pen.x)); played && played->inside > 0.1)
                byNote[played->note].push_back(pen);
        for (const auto &[note, pens] : byNote) {
            std::vector<double> ys;
            for (const ShownPoint &pen : pens) ys.push_back(pen.y);
            const double read = scale.noteAt(median(ys));
            EXPECT_NEAR(read, note, 0.5) << scaleName << ": a line at " << secondsAt(pens.front().x) << " s";
            if (std::abs(read - note) < 0.5) covered[note] += secondsAt(pens.back().x) - secondsAt(pens.front().x);
            ++lines;
        }
    }
    EXPECT_GT(lines, 0u);
    for (double note : tuneNotes) EXPECT_GT(covered[note], 0.6) << scaleName << ": note " << note;
}

TEST(PaneOrientation, PitchTrackLinesReadAsTheNotesPlayedThroughBothScales) {
    const panes::ModePipeline p = analysedPipeline(VisualMode::PitchTrack, "1/tune-pitch-track");
    const ShownPane track = shown(drawnRegion(*p.work, "1/tune-pitch-track"));
    ASSERT_EQ(p.scales.size(), 2u);
    expectPitchLinesOnTheNotes(track, readScale(shownScale(p.scales[0])), "value scale");
    expectPitchLinesOnTheNotes(track, readScale(shownScale(p.scales[1])), "keyboard");
}

// The strong trails (filled, or lines of the heaviest class) lie on
// harmonics of the note played, read through the pane's keyboard, and a
// note within the analysed band has a trail on its own fundamental.
TEST(PaneOrientation, VectrogramTrailsReadAsHarmonicsOfTheNotesPlayed) {
    const panes::ModePipeline p = analysedPipeline(VisualMode::Vectrogram, "1/tune-vectrogram");
    const ShownPane trails = shown(drawnRegion(*p.work, "1/tune-vectrogram"));
    ASSERT_EQ(p.scales.size(), 1u);
    const ScaleReading keyboard = readScale(shownScale(p.scales[0]));
    std::map<double, int> onHarmonics, onFundamental;
    int strong = 0;
    for (const rendertest::ShownPath &path : trails.paths) {
        const bool filled = path.style.count("fill") && path.style.at("fill") == "black";
        const bool heaviest = path.style.count("stroke-width") && std::stod(path.style.at("stroke-width")) > 1.8;
        if (!filled && !heaviest) continue;
        const std::vector<ShownPoint> pens = strokePoints(path);
        auto first = playedAt(secondsAt(pens.front().x)), last = playedAt(secondsAt(pens.back().x));
        if (!first || !last || first->note != last->note) continue;
        double y = 0.0;
        for (const ShownPoint &pen : pens) y += pen.y / double(pens.size());
        const double hz = hzOf(keyboard.noteAt(y)), f0 = hzOf(first->note);
        const double h = std::max(1.0, std::round(hz / f0));
        ++strong;
        EXPECT_LT(std::abs(noteOfHz(hz) - noteOfHz(h * f0)), 0.35)
            << "a trail at " << secondsAt(pens.front().x) << " s, " << hz << " Hz, over " << f0 << " Hz";
        if (std::abs(noteOfHz(hz) - noteOfHz(h * f0)) < 0.35) {
            ++onHarmonics[first->note];
            if (h == 1.0) ++onFundamental[first->note];
        }
    }
    EXPECT_GT(strong, 0);
    for (double note : tuneNotes) EXPECT_GE(onHarmonics[note], 3) << "note " << note;
    // The analysis picks partials from 700 Hz up: a note whose fundamental
    // lies there reads as itself, a lower one through its harmonics.
    for (double note : tuneNotes)
        if (hzOf(note) >= 700.0) {
            EXPECT_GE(onFundamental[note], 1) << "note " << note;
        }
}

// The melodic-range image: row 0 is its lowest frequency (ymin) and rows
// rise evenly in frequency to ymax; the strongest row of each column well
// inside a note is a harmonic of the note played.
TEST(PaneOrientation, MelodicRangeRowsRiseFromTheBottom) {
    const panes::ModePipeline p = analysedPipeline(VisualMode::MelodicRangeSpectrogram, "1/tune-melodic-range");
    const protocol::RegionView view = drawnRegion(*p.work, "1/tune-melodic-range", streams::RenderMode::complete());
    ASSERT_TRUE(view.pane.has_value());
    const foundation::RealMatrix &image = std::get<protocol::MatrixPane>(*view.pane).matrix;
    const protocol::layer::SampleGrid *grid = nullptr;
    for (const protocol::PaneLayer &l : view.layers)
        if (auto *g = std::get_if<protocol::layer::SampleGrid>(&l)) grid = g;
    ASSERT_TRUE(grid && grid->yRange);
    const auto [ymin, ymax] = *grid->yRange;
    const int64_t rows = image.rows(), columns = image.columns();
    int checked = 0;
    for (int64_t c = 0; c < columns; ++c) {
        const double t = (grid->start + RealTime::fromTicks(grid->hop.ticks() * c)).toSeconds() +
                         grid->hop.toSeconds() / 2;
        const auto played = playedAt(t);
        if (!played || played->inside < 0.1) continue;
        int64_t strongest = 0;
        for (int64_t r = 1; r < rows; ++r)
            if (foundation::RealMatrix::at(image, r, c) > foundation::RealMatrix::at(image, strongest, c))
                strongest = r;
        const double hz = ymin + double(strongest) * (ymax - ymin) / double(rows - 1), f0 = hzOf(played->note);
        EXPECT_NEAR(hz / f0, std::round(hz / f0), 0.05) << t << " s: row " << strongest << ", " << hz << " Hz";
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
