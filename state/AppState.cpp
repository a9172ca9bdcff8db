#include "state/AppState.h"

namespace state {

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

Presentation initialPresentation() {
    Presentation p;
    p.defaultPosition = Position{RealTime(), RealTime::fromSeconds(0.1)};
    return p;
}

AppState AppState::create(std::optional<std::string> tempDir, int64_t now) {
    AppState s;
    s.status.lastSentProgress = now;
    s.status.tempDir = std::move(tempDir);
    s.presentation = initialPresentation();
    return s;
}

}  // namespace state
