// The pitch track pane: one semitone value v and one strength e per frame
// (v <= 0: no pitch), drawn over MIDI 33 .. 93 up the pane. The frames are
// cut into runs where the pitch is missing or jumps by more than half a
// semitone; each run becomes a grey band, whose half width follows the
// running median (13 frames) of the strengths, and a black line through its
// pitches. A run whose smoothed widths all stay below 0.01 is not drawn.
//
//   auto elements = PitchTrackDrawing::draw(frames, {start, timePerUnit, 500.0});
//
// y grows upwards from the bottom edge, as in every pane's document: the
// elements go into the document as they are, with no flipping group (the
// front end mirrors every SVG pane about its height; docs/render.md).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/RealTime.h"
#include "render/Svg.h"

namespace render::PitchTrackDrawing {

using foundation::RealTime;

inline constexpr double lowestSemitone = 33.0;
inline constexpr double semitoneRange = 60.0;
inline constexpr int64_t medianWindow = 13;

// n: the largest half width; b: the line's stroke width; c: strength to
// half width.
struct Sizes {
    double n = 2.0, b = 1.0, c = 3.0;
};
Sizes sizesFor(double height);

// Frames first .. first + v.size() - 1 of a track whose frame i lies at
// start + i / rate.
struct Frames {
    RealTime start;
    double rate = 0.0;
    int64_t first = 0;
    std::vector<double> v, e;
};

struct Pane {
    RealTime start, timePerUnit;
    double height = 0.0;
};

// One run of frames, before smoothing: positions, semitones and half widths.
struct TrackRun {
    std::vector<Svg::Point> points;
    std::vector<double> halfWidths;
};
std::vector<TrackRun> runsOf(const Frames &frames, const Pane &pane);

// Band then line of every run that is drawn, in frame order.
std::vector<Svg::Element> draw(const Frames &frames, const Pane &pane);

}  // namespace render::PitchTrackDrawing
