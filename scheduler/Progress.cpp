/*
 * Merges one idle step's result into the accumulated result by joining responses, taking the less
 * advanced progress, and choosing which activity survives.
 */
#include "scheduler/Progress.h"

namespace scheduler {

using Kind = Progress::Kind;

namespace {

// Whether the step's activity replaces the accumulated one.
bool stepActivityWins(const Progress &step, const Progress &acc) {
    switch (step.kind) {
    case Kind::Unknown: return acc.kind == Kind::Complete || acc.kind == Kind::NotStarted;
    case Kind::Known:
        // Equal known fractions favour the step: acc 0.4 with step 0.4 keeps the step's activity,
        // but acc 0.5 with step 0.4 keeps acc's.
        if (acc.kind == Kind::Known) return acc.fraction <= step.fraction;
        return true;
    default: return false;
    }
}

}  // namespace

IdleProgress IdleProgress::merge(IdleProgress step, IdleProgress acc) {
    IdleProgress out;
    out.progress = lessAdvanced(step.progress, acc.progress);
    // A step without an activity never replaces acc's, whatever its progress.
    out.activity = step.activity && stepActivityWins(step.progress, acc.progress) ? step.activity : acc.activity;
    out.responses = std::move(acc.responses);
    for (auto &r : step.responses) out.responses.push_back(std::move(r));
    return out;
}

}  // namespace scheduler
