// The status an analysis reports after a step of its work: not started,
// working (with the fraction done when it is known), complete, or failed (it
// ended without a result and will not be retried).
#pragma once

#include <optional>

namespace analysis {

struct WorkStatus {
    enum class Kind { NotStarted, Working, Complete, Failed };
    Kind kind = Kind::NotStarted;
    std::optional<double> fraction;  // Working only

    static WorkStatus notStarted() { return {Kind::NotStarted, std::nullopt}; }
    static WorkStatus working(std::optional<double> fraction = std::nullopt) { return {Kind::Working, fraction}; }
    static WorkStatus complete() { return {Kind::Complete, std::nullopt}; }
    static WorkStatus failed() { return {Kind::Failed, std::nullopt}; }

    // Complete or failed: nothing more will be done.
    bool finished() const { return kind == Kind::Complete || kind == Kind::Failed; }
    friend bool operator==(const WorkStatus &, const WorkStatus &) = default;
};

}  // namespace analysis
