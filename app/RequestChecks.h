// Checks of request values that later drawing would divide by or size with.
// A request that fails one is answered with an "error" response under its own
// id, in its turn, and leaves the state unchanged; no value a front end can
// send may end the process.
#pragma once

#include "protocol/Request.h"

#include <optional>
#include <string>

namespace app {

// `value out of range for "<field>"` for the first value out of range, or
// nothing when every value is acceptable:
//   set-scene: width and height in 1..32768, dpi in 1..4800;
//   set-positions: timePerUnit above 0 and at most one day, centre within
//     10^7 seconds either side of 0;
//   set-reference-tuning-frequency: finite, above 0 and at most 100000 Hz;
//   set-tracked-location: y finite.
std::optional<std::string> requestValueError(const protocol::Request &request);

}  // namespace app
