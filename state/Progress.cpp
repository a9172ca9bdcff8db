/*
 * Orders progress values and folds one idle step's progress, activity and responses into the
 * running total of a pass.
 */
#include "state/Progress.h"

#include "foundation/Failure.h"
#include "foundation/Format.h"

#include <cmath>

namespace state {

using Kind = Progress::Kind;

Progress lessAdvanced(const Progress &step, const Progress &acc) {
    if (step.kind == Kind::Known && acc.kind == Kind::Known) {
        if (std::isnan(step.fraction) || std::isnan(acc.fraction)) throw foundation::UnorderedFailure();
        return step.fraction < acc.fraction ? step : acc;
    }
    // Mixed kinds follow the enum order NotStarted < Unknown < Known < Complete, so known 0.9
    // against unknown yields unknown. On equal kinds that are not both known, acc is kept.
    return static_cast<int>(step.kind) < static_cast<int>(acc.kind) ? step : acc;
}

std::string progressText(const Progress &p) {
    switch (p.kind) {
    case Kind::NotStarted: return "not-started";
    case Kind::Unknown: return "unknown";
    case Kind::Known: return "known [" + foundation::Format::real(p.fraction) + "]";
    case Kind::Complete: return "complete";
    }
    return "";
}

namespace {

// Whether the step's activity replaces the accumulated one.
bool stepActivityWins(const Progress &step, const Progress &acc) {
    switch (step.kind) {
    // An unknown step takes over only from a total that is complete or not started. A known step
    // takes over from any total except a known one with a larger fraction. Not-started and
    // complete steps never win.
    case Kind::Unknown: return acc.kind == Kind::Complete || acc.kind == Kind::NotStarted;
    case Kind::Known:
        if (acc.kind == Kind::Known) return acc.fraction <= step.fraction;
        return true;
    default: return false;
    }
}

}  // namespace

IdleProgress IdleProgress::merge(IdleProgress step, IdleProgress acc) {
    IdleProgress out;
    out.progress = lessAdvanced(step.progress, acc.progress);
    // A step with no activity never replaces the accumulated one.
    out.activity = step.activity && stepActivityWins(step.progress, acc.progress) ? step.activity : acc.activity;
    // acc's responses come first and the step's are appended after them, which keeps production
    // order.
    out.responses = std::move(acc.responses);
    for (auto &r : step.responses) out.responses.push_back(std::move(r));
    return out;
}

}  // namespace state
