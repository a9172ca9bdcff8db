// The captions of a recording's metadata pane: the alignment line, the name
// line and the technical line, one text each, top down.
//
//   alignmentLine(false, AlignmentMatch{0.96, 0.12}) == "Alignment match: Highly similar (96%) at +12c"
//   technicalLine(1, 44100, 1 s)                     == "1 ch \u00b7 44.1 kHz \u00b7 1.0 s"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RealTime.h"
#include "render/Svg.h"

namespace render::Captions {

using foundation::RealTime;

struct AlignmentMatch {
    double quality = 0.0;                // 1.0 is a perfect match
    std::optional<double> tuningOffset;  // semitones
};

struct Recording {
    std::optional<std::string> title, artist;
    std::string fileName;
    int64_t channels = 0;
    double sampleRate = 0.0;
    std::optional<RealTime> duration;  // known or estimated
    bool isReference = false;
    std::optional<AlignmentMatch> alignment;
};

// Artist, "title"; "title"; or the last component of the file name.
std::string nameLine(const Recording &r);
// "2 ch · 48 kHz · 83.5 s"; "unknown duration" without one.
std::string technicalLine(const Recording &r);
// "Reference", "Not aligned" or "Alignment match: " and the match text.
std::string alignmentLine(const Recording &r);
// "Perfect (100%)", "Unrelated (30%) at -5c": a word for the quality, the
// percentage and the tuning offset in cents (both to nearest, ties to even;
// OverflowFailure outside the 64-bit range).
std::string matchText(const AlignmentMatch &m);

// The pane: each non-empty line a text element, in the order alignment,
// name, technical; sized by the 13-point font set.
Svg::Document pane(const Recording &r, double width, double height, int64_t dpi,
                   const std::vector<std::string> &fontFamily);

}  // namespace render::Captions
