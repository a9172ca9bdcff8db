// The load-files step: one recording per audio file that opens, and the
// "load-result" response listing every requested file (the last requested
// first) with its recording id or its error.
#pragma once

#include "state/ResponseSteps.h"

namespace state {

StepResult loadFiles(AppState s, const std::vector<std::string> &filenames);

}  // namespace state
