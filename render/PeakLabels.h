// What a musician reads off a spectral peak: its frequency, the nearest note
// against the reference tuning with the deviation in cents, and its level.
//
//   noteText(445.0, {})  ->  "A4+20c"
#pragma once

#include <optional>
#include <string>

#include "foundation/ProcessValues.h"

namespace render::PeakLabels {

// The note nearest to f at the tuning (440 Hz when absent), its octave (note
// 60 is C4) and the deviation in cents (-50 to 49) when not 0: "A4",
// "A#4-46c", "C-1-38c". None for a frequency that names no note (f / tuning
// at or below 0, or not finite).
std::optional<std::string> noteText(double f, std::optional<double> tuning,
                                    const foundation::NoteNames &names = foundation::noteNamesSharps);

}  // namespace render::PeakLabels
