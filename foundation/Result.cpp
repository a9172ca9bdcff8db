#include "foundation/Result.h"

namespace foundation {

Failed failedOf(const std::exception &e) {
    const auto *failure = dynamic_cast<const Failure *>(&e);
    return Failed{failure ? failure->kind() : FailureKind::Other, describeFailure(e), errnumOf(e)};
}

void raise(const Failed &failure) { throw Fail(failure.kind, failure.text, failure.errnum); }

}  // namespace foundation
