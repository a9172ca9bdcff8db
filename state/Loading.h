// The load-files step: one recording per audio file that opens, and the
// "load-result" response listing every requested file (the last requested
// first) with its recording id or its error.
#pragma once

#include "state/StepKinds.h"

#include <string>
#include <vector>

namespace state {

StepResult loadFiles(AppState s, const std::vector<std::string> &filenames, const foundation::ClockFn &clock);

// The name part of a recording's public id, made from its file name: the
// first non-empty piece between dots of the last piece of the path, with
// only its ASCII letters and digits kept; "unknown" when the path ends in
// "/" or its last piece is made of dots only.
std::string recordingName(const std::string &fileName);

}  // namespace state
