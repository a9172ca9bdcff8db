// The three choices a session is shown and aligned by: what the panes draw,
// what is drawn over them, and how recordings are aligned to the reference.
// The model, the analyses and the protocol all speak of them, so they live
// here, below every one of those; the names are the texts the requests carry
// and the log lines and region names write.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace foundation {

enum class VisualMode : uint8_t {
    Waveform = 0,
    Stereogram = 1,
    PitchTrack = 2,
    CqSpectrogram = 3,
    MagnitudeSpectrogram = 4,
    ReassigningSpectrogram = 5,
    Vectrogram = 6,
    MelodicRangeSpectrogram = 7,
};

enum class OverlayLevel : uint8_t {
    None = 0,
    Both = 1,
    TimeRuler = 2,
    SalientMoments = 3,
};

enum class AlignmentMethod : uint8_t {
    TimewarpWithTuning = 0,
    Timewarp = 1,
};

// "waveform", "overlay-none", "timewarp-with-tuning", ...
const char *visualModeName(VisualMode mode);
const char *overlayLevelName(OverlayLevel level);
const char *alignmentMethodName(AlignmentMethod method);
// Exact, case-sensitive matches of the whole text.
std::optional<VisualMode> visualModeFromName(std::string_view name);
std::optional<OverlayLevel> overlayLevelFromName(std::string_view name);
std::optional<AlignmentMethod> alignmentMethodFromName(std::string_view name);

}  // namespace foundation
