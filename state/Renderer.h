// What a region's renderer holds: the handles of its background work and
// what its drawing reads. Region creation fills it when it wires the
// region's pipeline; the idle work advances it (performRegionWorkFor) and
// the region's drawing reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/AppState.h"
#include "streams/BlockResampler.h"
#include "summary/Work.h"

namespace state {

// The value of a Vertical Scale region: the values at the pane's top and
// bottom edges, whether the range is the analysis's own frequency range
// (drawn logarithmic), the two flags (secondFlag 0 marks the first of the
// pitch track's two scales) and the quantity's label ("Hz", or empty).
struct VerticalScale {
    double top = 0.0, bottom = 0.0;
    int32_t rangeFromAnalysis = 0;
    bool firstFlag = false, secondFlag = true;
    std::string label;
};

// The parameters of a "Spectrogram Tracked Detail" region: which source it
// analyses, its frequency range and its frame stage.
struct TrackedDetail {
    bool analysisSource = true;    // the mono 24 kHz source; false: the file at its own rate
    double sourceRate = 0.0;
    double lowest = 0.0;            // Hz
    std::optional<double> highest;  // Hz; none: up to Nyquist
    int64_t fftLength = 0;          // next power of two of rate / 12
    int64_t hop = 0;                // fftLength / 8
    int64_t padding = 0;            // fftLength / 2 zero samples before the first frame
};

// A mode's own drawing state (the column sources, analysis objects and native
// handles its drawing reads). Each pipeline defines its subclass and its
// drawing case in renderRegionView casts to it; the subclass owns its native
// handles (FFT objects, resamplers) and releases them when it goes.
class ModeDrawing {
public:
    virtual ~ModeDrawing() = default;
};

class Renderer {
public:
    // The towers worked in the background: the Waveform's three (minimum,
    // maximum, rms, in this order), one for the CQ Spectrogram, Pitch Track
    // Background, Log Magnitude Spectrogram and Stereogram kinds.
    std::vector<summary::TowerWork> towers;
    // The column source of the Pitch Track and Vectrogram kinds.
    std::optional<summary::ColumnWork> columns;
    // The Metadata kind: the recording's audio description.
    std::optional<AudioDescription> metadata;
    // The Vertical Scale kind: its range and label.
    std::optional<VerticalScale> scale;
    // The Waveform kind's resampler for panes zoomed in below one frame a
    // unit: made by the first such drawing for the audio's channel count,
    // then reset and reused by every one after it.
    std::shared_ptr<streams::BlockResampler> sampleResampler;
    // The Spectrogram Tracked Detail kind.
    std::optional<TrackedDetail> trackedDetail;
    // Whatever else a mode's drawing needs.
    std::shared_ptr<ModeDrawing> drawing;
};

}  // namespace state
