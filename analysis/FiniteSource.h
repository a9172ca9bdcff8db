// The analysis source as the analyses may rely on it: every sample finite
// and within +-1000. A float file may hold NaN or infinities, which would
// otherwise raise deep inside an analysis (an unordered comparison, a
// domain failure) and end the session.
#pragma once

#include "streams/RandomAccess.h"

namespace analysis {

inline constexpr double largestSample = 1000.0;

// The source with NaN and infinite samples read as 0.0 and the others
// clamped to [-largestSample, largestSample].
streams::RandomAccess finiteSamples(streams::RandomAccess source);

}  // namespace analysis
