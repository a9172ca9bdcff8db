// The playback requests: a cursor in the state over one recording's audio,
// pulled block by block with play-continue and moved with play-reposition.
#pragma once

#include "state/StepKinds.h"

namespace state {

// The largest block one play-continue gives, whatever block size it asks.
inline constexpr int64_t maxPlaybackBlock = 1048576;

// Exactly one response: "playback" with the next block, or
// "playback-complete".
StepResult playContinue(AppState s, int64_t blocksize, bool looping);

// Moves the cursor to the frame of `time` (a negative time to frame 0; a
// time past the end is kept, and plays as the end); answers "success".
StepResult playReposition(AppState s, RealTime time);

}  // namespace state
