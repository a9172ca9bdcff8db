#include "panes/PaneTypes.h"

#include "foundation/MathUtil.h"
#include "foundation/Real.h"

namespace panes {

namespace Checked = foundation::Checked;

RealTime PaneValues::span() const {
    return RealTime::fromTicks(Checked::mul(foundation::Real::toInt64(width, foundation::Rounding::Nearest),
                                            position.timePerUnit.ticks()));
}

RealTime PaneValues::start() const {
    return RealTime::fromTicks(Checked::sub(position.centre.ticks(), Checked::floorDiv(span().ticks(), 2)));
}

const char *paneTitle(RendererKind kind) {
    switch (kind) {
    case RendererKind::Metadata: return "Metadata";
    case RendererKind::Waveform: return "Waveform";
    case RendererKind::CQSpectrogram: return "CQ Spectrogram";
    case RendererKind::Stereogram: return "Stereogram";
    case RendererKind::PitchTrackBackground: return "Pitch Track Background";
    case RendererKind::PitchTrack: return "Pitch Track";
    case RendererKind::Vectrogram: return "Vectrogram";
    case RendererKind::LogMagnitudeSpectrogram: return "Log Magnitude Spectrogram";
    case RendererKind::SpectrogramTrackedDetail: return "Spectrogram Tracked Detail";
    case RendererKind::VerticalScale: return "Vertical Scale";
    case RendererKind::ReassigningSpectrogram: return "Reassigning Spectrogram";
    case RendererKind::MelodicRangeSpectrogram: return "Melodic Range Spectrogram";
    case RendererKind::Alignment: return "Alignment";
    case RendererKind::TimeRulerLabels: return "Time Ruler (Labels)";
    case RendererKind::SalientMoments: return "Salient Moments";
    case RendererKind::TimeRulerTicks: return "Time Ruler (Ticks)";
    }
    return "";
}

}  // namespace panes
