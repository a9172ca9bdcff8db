/*
 * Converts a caught exception into a failure held as a value and back into a thrown one, and
 * rewords a held failure while keeping its kind and code.
 */
#include "foundation/Result.h"

namespace foundation {

Failed failedOf(const std::exception &e) {
    const auto *failure = dynamic_cast<const Failure *>(&e);
    return Failed{failure ? failure->kind() : FailureKind::Other, describeFailure(e), errnumOf(e)};
}

void raise(const Failed &failure) { throw Fail(failure.kind, failure.text, failure.errnum); }

Failed reworded(const Failed &failure, std::string text) { return Failed{failure.kind, std::move(text), failure.errnum}; }

}  // namespace foundation
