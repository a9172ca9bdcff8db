/*
 * Maps each session choice to and from the text requests carry, through name tables indexed by the
 * enum's numeric value; a name is looked up by scanning its table and returning the matching
 * position as the enum.
 */
#include "foundation/SessionChoices.h"

#include <cstddef>

namespace foundation {

namespace {

// The order of each table must follow its enum's values, since the value is the index: PitchTrack,
// value 2, reads "pitch-track".
const char *const visualModeNames[] = {
    "waveform",       "stereogram",  "pitch-track", "cq-spectrogram", "magnitude-spectrogram", "reassigning-spectrogram",
    "vectrogram",     "melodic-range-spectrogram",
};
const char *const overlayLevelNames[] = {"overlay-none", "overlay-both", "overlay-time-ruler",
                                         "overlay-salient-moments"};
const char *const alignmentMethodNames[] = {"timewarp-with-tuning", "timewarp"};

template <typename E, size_t N>
std::optional<E> fromName(const char *const (&names)[N], std::string_view name) {
    // Linear scan of the table; the first exact match's position is cast to the enum.
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace

const char *visualModeName(VisualMode mode) { return visualModeNames[static_cast<size_t>(mode)]; }
const char *overlayLevelName(OverlayLevel level) { return overlayLevelNames[static_cast<size_t>(level)]; }
const char *alignmentMethodName(AlignmentMethod method) { return alignmentMethodNames[static_cast<size_t>(method)]; }

std::optional<VisualMode> visualModeFromName(std::string_view name) {
    return fromName<VisualMode>(visualModeNames, name);
}
std::optional<OverlayLevel> overlayLevelFromName(std::string_view name) {
    return fromName<OverlayLevel>(overlayLevelNames, name);
}
std::optional<AlignmentMethod> alignmentMethodFromName(std::string_view name) {
    return fromName<AlignmentMethod>(alignmentMethodNames, name);
}

}  // namespace foundation
