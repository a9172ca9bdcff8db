// Request dispatch: the fixed list of response steps each kind of request
// runs, and running them.
#pragma once

#include "panes/Tunables.h"
#include "protocol/Request.h"
#include "state/ResponseSteps.h"

#include <vector>

namespace app {

// The steps of a decoded request, in order. Reads the render-mode tunables
// the list needs from `tunables` (the server's, in its context; their first
// read logs their values).
// The request is taken by value so that its contents (a load's file names)
// move into the steps instead of being copied.
std::vector<state::ResponseStep> stepsForRequest(protocol::Request request, panes::Tunables &tunables);

// Runs the request's steps on the state with `clock` as their time: the
// final state and every response, in step order (all of them answer this
// request).
state::StepResult dispatchRequest(state::AppState s, protocol::Request request, const foundation::ClockFn &clock);

}  // namespace app
