/*
 * Works out the time range a pane shows from its width and position, gives the bound on how many
 * base columns one pane column can stand for, and gives the title text of each pane kind.
 */
#include "panes/PaneTypes.h"

#include "foundation/MathUtil.h"
#include "foundation/Real.h"

namespace panes {

namespace Checked = foundation::Checked;

RealTime PaneValues::span() const {
    // The width is rounded to the nearest whole unit before it is multiplied, so a width of 800.4
    // with 10 ticks per unit spans 800 × 10 = 8000 ticks; Checked::mul guards the product.
    return RealTime::fromTicks(Checked::mul(foundation::Real::toInt64(width, foundation::Rounding::Nearest),
                                            position.timePerUnit.ticks()));
}

int64_t largestColumnSpan(double columnRate) {
    const RealTime unit = RealTime::fromTicks(longestTimePerUnitTicks);
    // Ceiling rounding counts a partly covered base column as a whole one: at 100 columns a
    // second, one day gives 8,640,000 frames, plus 1 is 8,640,001.
    return Checked::add(unit.toFrames(columnRate, foundation::Rounding::Ceiling), 1);
}

RealTime PaneValues::start() const {
    // floorDiv rounds half of an odd span down, so with centre 1000 ticks and span 8001 the start
    // is 1000 − 4000 = −3000.
    return RealTime::fromTicks(Checked::sub(position.centre.ticks(), Checked::floorDiv(span().ticks(), 2)));
}

const char *paneTitle(PaneKind kind) {
    switch (kind) {
    case PaneKind::Metadata: return "Metadata";
    case PaneKind::Waveform: return "Waveform";
    case PaneKind::CQSpectrogram: return "CQ Spectrogram";
    case PaneKind::Stereogram: return "Stereogram";
    case PaneKind::PitchTrackBackground: return "Pitch Track Background";
    case PaneKind::PitchTrack: return "Pitch Track";
    case PaneKind::Vectrogram: return "Vectrogram";
    case PaneKind::LogMagnitudeSpectrogram: return "Log Magnitude Spectrogram";
    case PaneKind::SpectrogramTrackedDetail: return "Spectrogram Tracked Detail";
    case PaneKind::VerticalScale: return "Vertical Scale";
    case PaneKind::ReassigningSpectrogram: return "Reassigning Spectrogram";
    case PaneKind::MelodicRangeSpectrogram: return "Melodic Range Spectrogram";
    case PaneKind::Alignment: return "Alignment";
    case PaneKind::TimeRulerLabels: return "Time Ruler (Labels)";
    case PaneKind::SalientMoments: return "Salient Moments";
    case PaneKind::TimeRulerTicks: return "Time Ruler (Ticks)";
    }
    // Reached only for a value outside the listed kinds, which gets an empty title.
    return "";
}

}  // namespace panes
