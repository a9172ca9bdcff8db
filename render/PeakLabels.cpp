/*
 * Names the note nearest a frequency at a tuning, with its octave and its deviation in cents.
 */
#include "render/PeakLabels.h"

#include <cmath>

#include "foundation/MathUtil.h"
#include "foundation/Real.h"

namespace render::PeakLabels {

namespace Checked = foundation::Checked;

std::optional<std::string> noteText(double f, std::optional<double> tuning, const foundation::NoteNames &names) {
    const double r = f / tuning.value_or(440.0);
    if (!(r > 0.0) || !std::isfinite(r)) return std::nullopt;
    const double p = 69.0 + 12.0 * std::log(r) / std::log(2.0);
    if (!std::isfinite(p)) return std::nullopt;
    // At 445 Hz against 440 Hz, p is about 69.196, so c = 6920, q = 69, d = 20, and the text reads
    // "A4+20c".
    const int64_t c = foundation::Real::toInt64(100.0 * p, foundation::Rounding::Nearest);
    int64_t q = c / 100, d = c % 100;
    // C++ division truncates towards zero, so a negative c can leave d below -50 or an odd sign;
    // these two steps move d into -50..49 and carry the difference into q.
    if (d < -50) q -= 1, d += 100;
    if (d > 49) q += 1, d -= 100;
    // floorDiv keeps the pitch class in 0..11 and the octave right for negative notes as well.
    const int64_t pitchClass = q - Checked::floorDiv(q, 12) * 12;
    const int64_t octave = Checked::floorDiv(q, 12) - 1;
    std::string text = names.at(static_cast<size_t>(pitchClass));
    if (octave < 0) text += "-";
    text += std::to_string(octave < 0 ? -octave : octave);
    if (d != 0) text += (d > 0 ? "+" : "-") + std::to_string(d > 0 ? d : -d) + "c";
    return text;
}

}  // namespace render::PeakLabels
