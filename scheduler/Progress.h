// How far the idle work is, and what one idle pass has produced.
#pragma once

#include "state/Responses.h"
#include "summary/Progress.h"

#include <optional>
#include <string>
#include <vector>

namespace scheduler {

// The progress of idle work is the summary towers' work progress.
using Progress = summary::Progress;
using summary::lessAdvanced;
using summary::progressText;

// What an idle pass has produced so far: the responses in production order,
// the current activity ("Extracting", "Aligning", "Thinking") and the progress.
struct IdleProgress {
    std::vector<state::Response> responses;
    std::optional<std::string> activity;
    Progress progress = Progress::complete();

    // Combines a step's result into the accumulated one: acc's responses then
    // the step's, the less advanced progress, and the step's activity only
    // when its progress is what the combination now reports.
    static IdleProgress merge(IdleProgress step, IdleProgress acc);
};

}  // namespace scheduler
