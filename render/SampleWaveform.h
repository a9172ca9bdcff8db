// The waveform pane of a recording zoomed in so far that one unit of the
// pane spans less than one frame: each channel gets a lane with a grey curve
// through its samples, upsampled by a small whole factor so that the curve
// follows the band-limited signal, and a marker on every sample.
//
//   streams::BlockResampler resampler(1);            // kept and reused
//   auto pane = renderSampleWaveform(frames, resampler, {start, timePerUnit, 800, 500, 96, mode});
#pragma once

#include <cstdint>

#include "foundation/Real.h"
#include "foundation/RealTime.h"
#include "render/Waveform.h"
#include "streams/BlockResampler.h"
#include "streams/RandomAccess.h"
#include "streams/RenderMode.h"

namespace render {

struct SamplePane {
    RealTime start, timePerUnit;  // the time at the left edge; per unit of width
    double width = 0.0, height = 0.0;
    int64_t dpi = 96;
    streams::RenderMode mode = streams::RenderMode::complete();
    foundation::Rounding rounding = foundation::Rounding::Nearest;  // pane positions to whole units
};

// Draws the frames of `frames` (one row a channel, at its own rate) that the
// pane shows. The resampler is a one-channel one: it is reset before each
// channel is upsampled. The drawing is complete when the one read was.
WaveformDrawing renderSampleWaveform(const streams::RandomAccess &frames, streams::BlockResampler &resampler,
                                     const SamplePane &pane, const foundation::ClockFn &clock);

// The pieces of the drawing, for its tests.
namespace samples {

// The pane's frames and geometry: p(n) is the whole-unit position of frame n.
struct Geometry {
    double rate = 0.0;
    RealTime offset;  // added to a frame's time: minus the pane's start
    RealTime timePerUnit;
    foundation::Rounding rounding = foundation::Rounding::Nearest;
    int64_t first = 0, count = 0;  // the frames drawn from, first .. first + count - 1
    int64_t spacing = 0;           // p(first + 1) - p(first)
    int64_t factor = 2;            // upsampling, the spacing clamped to 2 .. 8
    int64_t margin = 0;            // frames read on each side for the filter to settle
    double markerSize = 0.0;       // ceil(min(8, half lane / 15, spacing / 5))
    double strokeWidth = 1.0;      // 1 up to 75 dpi, else dpi / 75

    int64_t position(int64_t frame) const;
};
Geometry geometry(double rate, int64_t channels, const SamplePane &pane);

}  // namespace samples

}  // namespace render
