// The steps of the requests that change settings rather than load or play
// audio, and the emission of the estimated reference tuning frequency.
#pragma once

#include "state/StepKinds.h"

namespace state {

// A fresh session begun at `now`, keeping the scene, the visual mode and
// the region numbering.
StepResult newSession(AppState s, int64_t now);
StepResult setScene(AppState s, const steps::SetScene &scene);
StepResult setPositions(AppState s, const std::vector<Position> &positions);
StepResult setReferenceTuningFrequency(AppState s, double frequency);
StepResult setAlignmentReference(AppState s, const std::string &filename, AlignmentMethod method,
                                 const foundation::ClockFn &clock);
StepResult setTrackedLocation(AppState s, const std::string &recordingId, const TrackedLocation &location);
StepResult clearTrackedLocation(AppState s, const std::string &recordingId);
StepResult setVisualMode(AppState s, VisualMode mode, const foundation::ClockFn &clock);
StepResult setOverlayLevel(AppState s, OverlayLevel level);
StepResult emitEstimatedTuning(AppState s);

}  // namespace state
