/*
 * Merges and prints Progress values. lessAdvanced orders values by their Kind and compares
 * fractions only between two Known values. progressText gives each kind its fixed text.
 */
#include "summary/Progress.h"

#include <cmath>

#include "foundation/Failure.h"
#include "foundation/Format.h"

namespace summary {

using Kind = Progress::Kind;

Progress lessAdvanced(const Progress &step, const Progress &acc) {
    if (step.kind == Kind::Known && acc.kind == Kind::Known) {
        if (std::isnan(step.fraction) || std::isnan(acc.fraction)) throw foundation::UnorderedFailure();
        // On equal fractions, acc is returned.
        return step.fraction < acc.fraction ? step : acc;
    }
    // Kinds are compared in their enum order. For example, Unknown against Known gives the Unknown
    // one.
    return static_cast<int>(step.kind) < static_cast<int>(acc.kind) ? step : acc;
}

std::string progressText(const Progress &p) {
    switch (p.kind) {
    case Kind::NotStarted: return "not-started";
    case Kind::Unknown: return "unknown";
    case Kind::Known: return "known [" + foundation::Format::real(p.fraction) + "]";
    case Kind::Complete: return "complete";
    }
    // Reached only for a value outside the four kinds.
    return "";
}

}  // namespace summary
