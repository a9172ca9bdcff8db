// The waveform pane of a recording, drawn from its minimum, maximum and RMS
// summary towers whenever one unit of the pane spans at least one frame.
// Each channel gets a band, top to bottom: a black outline through the
// extremes of every column and a grey band for the RMS.
//
//   auto pane = renderSummarisingWaveform(towers, {start, timePerUnit, 800, 500, 44100, mode});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/RealTime.h"
#include "render/Svg.h"
#include "streams/RandomAccess.h"
#include "streams/RenderMode.h"
#include "summary/SummaryTower.h"

namespace render {

using foundation::RealTime;

// A tower level as the waveform reads it: its span (frames per summary) and
// the source of its summaries (one column per summary, one value per
// channel).
struct WaveformLevel {
    int64_t span = 1;
    streams::ColumnSource source;
};
// The level with the largest span not above the requested span; fails when
// there is none.
using LevelChooser = std::function<WaveformLevel(int64_t requestedSpan)>;

// A tower's own level choice (levelForSpan, with its ERROR line and failure
// when no level qualifies) as a chooser; the chooser shares the tower.
LevelChooser levelChooser(std::shared_ptr<const summary::SummaryTower> tower);

struct WaveformTowers {
    LevelChooser minimum, maximum, rms;
};

struct WaveformPane {
    RealTime start, timePerUnit;  // the time at the left edge; per unit of width
    double width = 0.0, height = 0.0;
    double rate = 0.0;            // frames per second of the recording
    streams::RenderMode mode = streams::RenderMode::complete();
};

struct WaveformDrawing {
    Svg::Document document;
    bool complete = true;  // every read returned all it will
};

WaveformDrawing renderSummarisingWaveform(const WaveformTowers &towers, const WaveformPane &pane,
                                          const foundation::ClockFn &clock);

// The pieces of the drawing, for its tests.
namespace waveform {

struct Columns {
    int64_t framesPerUnit = 0, span = 1, perColumn = 1;  // q summaries a column
    int64_t framesPerColumn = 1, first = 0, count = 0;    // c0 and n
};
// Column geometry for a level span, the first visible frame and the visible
// frame count (OverflowFailure, DivFailure for a zero span).
Columns columns(int64_t framesPerUnit, int64_t span, int64_t firstFrame, int64_t frameCount);

// 0.9 - 1 / (fpu / s), not below 0.
double greyLevel(double framesPerUnit, double columnWidth);

// A value mapped into column coordinates (u * k + c), rounded as the outline
// rounds: whole numbers when k > 128 and the column's extent is 8 or more,
// hundredths otherwise.
struct Extent {
    double lo = 0.0, hi = 0.0;
};
Extent mapped(double minimum, double maximum, double k, double c);

// The outline through columns of (lo, hi), before compaction.
std::vector<Svg::PathItem> outline(const std::vector<Extent> &columns);
// The RMS band: r and -r clamped into each column's [minimum, maximum],
// mapped like the outline; runs of columns whose band is at least 1e-6 wide
// become subpaths that zigzag across each column.
std::vector<Svg::PathItem> band(const std::vector<double> &minima, const std::vector<double> &maxima,
                                const std::vector<double> &rms, double k, double c);

}  // namespace waveform

}  // namespace render
