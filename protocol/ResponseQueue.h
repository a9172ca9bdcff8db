// Responses in the order they are sent, written as the request loop has time
// for them. An arrangement's line, which carries every aligned pane's hop map
// (a 62 MB line for two hours), goes out a part at a time over as many turns
// of the loop as it takes, so that no turn makes or writes more of it than
// its budget allows; whatever is sent meanwhile waits behind it, and the
// output keeps its order.
//
//   ResponseQueue responses(out, 40'000'000, foundation::Clock::now);
//   responses.send({arrangement, std::nullopt});  // writes for up to 40 ms
//   while (!responses.writeSome()) { /* look at the input */ }
#pragma once

#include "foundation/Clock.h"

#include "protocol/Response.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <variant>

namespace protocol {

class ResponseQueue {
public:
    // `budget`: nanoseconds of `clock` that one call may spend writing.
    ResponseQueue(ResponseOutput &out, int64_t budget, foundation::ClockFn clock);
    ResponseQueue(const ResponseQueue &) = delete;
    ResponseQueue &operator=(const ResponseQueue &) = delete;

    // With nothing waiting, a response other than an arrangement is written
    // at once, and an arrangement for up to the budget. Otherwise the
    // response waits behind the others.
    void send(ResponseEnvelope envelope);

    // Writes the waiting responses in order until the budget has passed
    // (one part at least); true once nothing waits.
    bool writeSome();

    // Writes everything that waits.
    void writeAll();

    bool empty() const { return waiting_.empty(); }
    int64_t waiting() const { return static_cast<int64_t>(waiting_.size()); }

private:
    // Writes the first waiting response, or the next part of its line; true
    // once it is out.
    bool writeFirst();

    ResponseOutput &out_;
    int64_t budget_;
    foundation::ClockFn clock_;
    std::deque<std::variant<ResponseEnvelope, ArrangementLine>> waiting_;
    std::string part_;
};

}  // namespace protocol
