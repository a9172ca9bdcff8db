// Pruning of superseded requests before a batch of pending requests is
// carried out.
//
// The last new-session to arrive prunes every other request whose id is not
// above its own; the last play-reposition to arrive prunes the play-continue
// requests whose ids are not above its own; of the set-visual-mode,
// set-scene, set-positions, set-overlay-level and tracked-location (set and
// clear together) requests only the last to arrive survives. Requests that
// failed to decode take part as "other" requests.
#pragma once

#include <vector>

#include "protocol/Request.h"

namespace protocol {

struct QueueFilterResult {
    // In the order in which they are to be carried out: new-sessions, then the
    // kept set-scene, set-visual-mode, set-positions and set-overlay-level,
    // then load-files, play-reposition, play-continue, the others, and last
    // the kept tracked-location request; each group in arrival order.
    std::vector<ConvertedRequest> admitted;
    // In the order of pruning; each is to be answered with "request-pruned",
    // all of them before the first admitted request is carried out.
    std::vector<ConvertedRequest> pruned;
};

// pending: the requests in arrival order. Logs its decisions (INFO, "app").
QueueFilterResult queueFilter(std::vector<ConvertedRequest> pending);

}  // namespace protocol
