// How far the idle work is, and what one idle pass has produced.
#pragma once

#include "state/Responses.h"

#include <optional>
#include <string>
#include <vector>

namespace state {

// From least to most advanced: not-started, unknown, known (a fraction done),
// complete.
struct Progress {
    enum class Kind { NotStarted, Unknown, Known, Complete };
    Kind kind = Kind::Complete;
    double fraction = 0.0;  // for Known

    static Progress notStarted() { return {Kind::NotStarted, 0.0}; }
    static Progress unknown() { return {Kind::Unknown, 0.0}; }
    static Progress known(double f) { return {Kind::Known, f}; }
    static Progress complete() { return {Kind::Complete, 0.0}; }

    bool isComplete() const { return kind == Kind::Complete; }
    friend bool operator==(const Progress &, const Progress &) = default;
};

// The less advanced of the two; of two known values the smaller fraction,
// acc's on a tie. A fraction that is not a number cannot be ordered: that
// raises UnorderedFailure.
Progress lessAdvanced(const Progress &step, const Progress &acc);

// "not-started", "unknown", "known [0.25]", "complete".
std::string progressText(const Progress &p);

// What an idle pass has produced so far: the responses in production order,
// the current activity ("Extracting", "Aligning", "Thinking") and the progress.
struct IdleProgress {
    std::vector<Response> responses;
    std::optional<std::string> activity;
    Progress progress = Progress::complete();

    // Combines a step's result into the accumulated one: acc's responses then
    // the step's, the less advanced progress, and the step's activity only
    // when its progress is what the combination now reports.
    static IdleProgress merge(IdleProgress step, IdleProgress acc);
};

}  // namespace state
