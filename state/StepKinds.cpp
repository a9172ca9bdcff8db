/*
 * Moves the answers out, then appends each work error after them, consuming the result.
 */
#include "state/StepKinds.h"

namespace state {

std::vector<Response> StepResult::allResponses() && {
    std::vector<Response> all = std::move(responses);
    for (Response &e : workErrors) all.push_back(std::move(e));
    return all;
}

}  // namespace state
