// How far one item of background work has come (a tower, a column source, a
// region, the idle pass as a whole), and the merge that keeps the less
// advanced of two. The application state uses the same type for its idle
// progress (state::Progress).
#pragma once

#include <string>

namespace summary {

// From least to most advanced: not started (no measure yet), unknown (work
// has advanced, no measure of the part done), known (a fraction of the
// source covered, in [0, 1]), complete.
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
// acc's on a tie. Complete is the identity. A fraction that is not a number
// cannot be ordered: that raises UnorderedFailure.
Progress lessAdvanced(const Progress &step, const Progress &acc);

// "not-started", "unknown", "known [0.25]", "complete".
std::string progressText(const Progress &p);

}  // namespace summary
