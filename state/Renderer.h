// What a region's renderer holds: the handles of its background work and
// what its drawing reads. Region creation fills it when it wires the
// region's pipeline; the idle work advances it (performRegionWorkFor) and
// the region's drawing reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/AppState.h"
#include "summary/Work.h"

namespace streams {
class BlockResampler;
}

namespace state {

// The value range of a scale companion region ("Vertical Scale").
struct VerticalScale {
    double top = 0.0;
    double bottom = 0.0;
    int32_t rangeFromAnalysis = 0;  // 1: the analysis's own frequency range
    bool firstFlag = false;         // equal to rangeFromAnalysis
    bool secondFlag = true;         // false only in the first pitch-track scale
    std::string label;              // "Hz" for frequency scales, empty for amplitude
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
    // The Waveform kind: the frame rate of the file its towers summarise and
    // its mono display resampler.
    double rate = 0.0;
    std::shared_ptr<streams::BlockResampler> displayResampler;
    // The Vertical Scale kind.
    std::optional<VerticalScale> scale;
    // The Spectrogram Tracked Detail kind.
    std::optional<TrackedDetail> trackedDetail;
    // Whatever else a mode's drawing needs.
    std::shared_ptr<ModeDrawing> drawing;
    // Set when the region's idle work failed (state/WorkFailures.h): it has
    // no more work, and its drawing is final as it stands, drawn from what
    // is stored without computing anything.
    bool workFailed = false;
    // What ends the region's analysis for good once its work has failed:
    // each action lets a producer go (a column stream with its reader,
    // transforms and buffers) and keeps what it stored, which the pane
    // still draws.
    std::vector<std::function<void()>> endWork;
};

// The action of endWork that finishes a columnar instance (when it is still
// there).
template <class Columnar>
std::function<void()> finishing(const std::shared_ptr<Columnar> &columns) {
    return [weak = std::weak_ptr<Columnar>(columns)] {
        if (const std::shared_ptr<Columnar> c = weak.lock()) c->finish();
    };
}

}  // namespace state
