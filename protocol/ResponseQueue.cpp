/*
 * Queues responses so that their order on the output is kept. Once anything waits, every new
 * response goes behind it. Only arrangements are split into parts, through `ArrangementLine`.
 * `writeFirst` sends either a whole plain response or one part of the arrangement at the front,
 * flushing each part.
 */
#include "protocol/ResponseQueue.h"

namespace protocol {

ResponseQueue::ResponseQueue(ResponseOutput &out, int64_t budget, foundation::ClockFn clock)
    : out_(out), budget_(budget), clock_(std::move(clock)) {}

void ResponseQueue::send(ResponseEnvelope envelope) {
    const bool arrangement = std::holds_alternative<response::Arrangement>(envelope.response);
    // Writing at once while something waits would overtake it and break the order.
    if (!waiting_.empty()) {
        if (arrangement)
            waiting_.emplace_back(std::in_place_type<ArrangementLine>, std::move(envelope));
        else
            waiting_.emplace_back(std::move(envelope));
        return;
    }
    if (!arrangement) {
        sendResponse(envelope, out_);
        return;
    }
    waiting_.emplace_back(std::in_place_type<ArrangementLine>, std::move(envelope));
    writeSome();
}

bool ResponseQueue::writeFirst() {
    if (auto *envelope = std::get_if<ResponseEnvelope>(&waiting_.front())) {
        sendResponse(*envelope, out_);
        return true;
    }
    part_.clear();
    // A part is about `linePartBytes`; the line's "\n" is added only after its last part.
    const bool done = std::get<ArrangementLine>(waiting_.front()).appendTo(part_, linePartBytes);
    out_.text(part_);
    if (done) out_.text("\n");
    out_.flush();
    return done;
}

bool ResponseQueue::writeSome() {
    const int64_t start = clock_();
    while (!waiting_.empty()) {
        if (writeFirst()) waiting_.pop_front();
        // The clock is read after each step, so at least one step runs even with a zero budget.
        if (clock_() - start >= budget_) break;
    }
    return waiting_.empty();
}

void ResponseQueue::writeAll() {
    while (!waiting_.empty())
        if (writeFirst()) waiting_.pop_front();
}

}  // namespace protocol
