// Fills format texts that hold numbered placeholders with argument texts.
//
//   interpolate("%1 (%2%%)", {"a", "50"})  ==  "a (50%)"
//
// In a format, "%1" to "%9" stand for the argument at that position (1-based,
// one digit only: "%10" is argument 1 followed by "0"), "%%" for one percent
// sign, and a "%" at the very end for itself. Arguments are inserted as they
// are: a "%1" inside an argument is never expanded again.
//
// A placeholder without an argument ("%3" with two arguments) or a "%"
// followed by anything else ("%0", "%x") is copied unchanged and reported at
// once on standard error (not through the logger):
//   StringInterpolate: WARNING: Too few values in string interpolation for "<format>"
//   StringInterpolate: WARNING: Numeric index missing in string interpolation for "<format>"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace foundation::StringInterpolate {

// The format with its placeholders filled from the arguments. Never fails.
std::string interpolate(std::string_view format, const std::vector<std::string> &arguments);

// The text with every "%" doubled, so that interpolate(escape(t), anything)
// gives t back without warnings.
std::string escape(std::string_view text);

}  // namespace foundation::StringInterpolate
