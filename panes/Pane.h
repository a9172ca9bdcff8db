// What a region's pane holds, by its kind: a `std::variant` with one
// alternative per kind, each with the handles of its background work and
// what its drawing reads. The region's work (panes/RegionWork.h) holds one;
// the region's kind is the kind of its pane.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "panes/PaneTypes.h"
#include "render/ColumnImage.h"
#include "summary/Work.h"

namespace streams {
class BlockResampler;
}

namespace panes {

class PitchTrackRenderer;
class VectrogramRenderer;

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

// How an image pane is drawn: its columns' scaling, whether it is a
// background, and the value range of a logarithmic axis.
struct ImagePaneStyle {
    render::ImageScaling scaling = render::ImageScaling::normalised(2, 1.0);
    bool background = false;
    std::optional<std::pair<double, double>> yRange;
};

// What a spectral kind's drawing reads besides its tower: where base column
// 0 is drawn, and how (an image's style, or points at their column's time or
// their own).
struct SpectralDrawing {
    RealTime drawStart;
    bool points = false;
    ImagePaneStyle image;
    render::PointTime pointTime = render::PointTime::Column;
};

// The kinds drawn from their recording and the session alone (alignment and
// salient-moment marks, the time ruler).
template <PaneKind K>
struct MarkPane {
    static constexpr PaneKind kind = K;
};

// The recording's captions.
struct MetadataPane {
    static constexpr PaneKind kind = PaneKind::Metadata;
    AudioDescription description;
};

// The mono resampler of a waveform's zoomed-in drawings: a drawing state
// that the pane holds from its making, while the resampler itself is made
// by the first drawing that needs it.
class DisplayResampler {
public:
    DisplayResampler();
    ~DisplayResampler();
    streams::BlockResampler &get();
    // Whether a drawing has made it.
    bool made() const { return resampler_ != nullptr; }

private:
    std::unique_ptr<streams::BlockResampler> resampler_;
};

// The three towers (minimum, maximum, rms, in this order) over the file at
// its own rate, and the display resampler of zoomed-in drawings.
struct WaveformPane {
    static constexpr PaneKind kind = PaneKind::Waveform;
    std::vector<summary::TowerWork> towers;
    std::shared_ptr<DisplayResampler> displayResampler = std::make_shared<DisplayResampler>();
};

// A spectral kind: one tower of columns and how it is drawn.
template <PaneKind K>
struct TowerPane {
    static constexpr PaneKind kind = K;
    summary::TowerWork tower;
    SpectralDrawing drawing;
};

struct ScalePane {
    static constexpr PaneKind kind = PaneKind::VerticalScale;
    VerticalScale scale;
};

struct TrackedDetailPane {
    static constexpr PaneKind kind = PaneKind::SpectrogramTrackedDetail;
    TrackedDetail detail;
};

// The column kinds: the column source the idle work advances and the
// analysis the drawing reads.
struct PitchTrackPane {
    static constexpr PaneKind kind = PaneKind::PitchTrack;
    summary::ColumnWork columns;
    std::shared_ptr<PitchTrackRenderer> drawing;
};

struct VectrogramPane {
    static constexpr PaneKind kind = PaneKind::Vectrogram;
    summary::ColumnWork columns;
    std::shared_ptr<VectrogramRenderer> drawing;
};

using CQSpectrogramPane = TowerPane<PaneKind::CQSpectrogram>;
using StereogramPane = TowerPane<PaneKind::Stereogram>;
using PitchTrackBackgroundPane = TowerPane<PaneKind::PitchTrackBackground>;
using LogMagnitudePane = TowerPane<PaneKind::LogMagnitudeSpectrogram>;
using ReassigningPane = TowerPane<PaneKind::ReassigningSpectrogram>;
using MelodicRangePane = TowerPane<PaneKind::MelodicRangeSpectrogram>;
using AlignmentPane = MarkPane<PaneKind::Alignment>;
using TimeRulerLabelsPane = MarkPane<PaneKind::TimeRulerLabels>;
using SalientMomentsPane = MarkPane<PaneKind::SalientMoments>;
using TimeRulerTicksPane = MarkPane<PaneKind::TimeRulerTicks>;

// One alternative per kind, in the order of PaneKind.
using Pane = std::variant<MetadataPane, WaveformPane, CQSpectrogramPane, StereogramPane, PitchTrackBackgroundPane,
                          PitchTrackPane, VectrogramPane, LogMagnitudePane, TrackedDetailPane, ScalePane,
                          ReassigningPane, MelodicRangePane, AlignmentPane, TimeRulerLabelsPane, SalientMomentsPane,
                          TimeRulerTicksPane>;

PaneKind kindOf(const Pane &pane);

// The end action (panes/RegionWork.h) that finishes a columnar instance (when it is still
// there).
template <class Columnar>
std::function<void()> finishing(const std::shared_ptr<Columnar> &columns) {
    return [weak = std::weak_ptr<Columnar>(columns)] {
        if (const std::shared_ptr<Columnar> c = weak.lock()) c->finish();
    };
}

}  // namespace panes
