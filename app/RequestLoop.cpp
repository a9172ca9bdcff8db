#include "app/RequestLoop.h"

#include "app/Dispatch.h"
#include "app/RequestChecks.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/StopSignal.h"
#include "panes/Tunables.h"
#include "protocol/IndexedJson.h"
#include "protocol/Json.h"
#include "protocol/QueueFilter.h"
#include "scheduler/Idle.h"
#include "state/RoomRetries.h"

namespace app {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;

namespace {

// How long the wait for input lasts while work waits for room, or while the
// removal list's processes run: the room is looked at about as often as the
// test of growth reads it, and an ended process is reaped well within a
// second.
constexpr int lookMillis = 250;
// How long the wait for input lasts between passes that hold the region
// work back until processes of the removal list's have freed their files:
// about a removal step, so that the work resumes soon after they end
// without the passes spinning meanwhile.
constexpr int freeingLookMillis = 20;

}  // namespace

RequestLoop::RequestLoop(LineReader &input, protocol::ResponseOutput &output, state::AppState initial)
    : input_(input),
      responses_(output, initial.status.context->tunables.regionWorkTime.get(), clock_),
      state_(std::move(initial)) {}

void RequestLoop::send(protocol::Response response, std::optional<int64_t> requestId) {
    responses_.send(protocol::ResponseEnvelope{std::move(response), requestId});
}

void RequestLoop::run() {
    idlePass();
    for (;;) {
        if (foundation::StopSignal::requested()) return;
        const bool writing = !responses_.empty();
        if (writing || !waitForInput_) {
            if (!input_.inputReady()) {
                // While a long line goes out, the turns write it; requests
                // are still handled, their answers following it, and the
                // idle work waits. A batch's answers go out before the next
                // idle pass, which may run for its whole budget and more.
                if (!pending_.empty()) handleBatch();
                if (!responses_.empty())
                    writeQueued();
                else if (!heldForFreeing_ || !input_.awaitInputFor(freeingLookMillis))
                    idlePass();
                continue;
            }
        } else if (removalsLeft_ && !input_.inputReady()) {
            lookAtRemovals();
            continue;
        } else if ((waitingForRoom_ || removalsRunning_) && !input_.inputReady()) {
            if (input_.awaitInputFor(lookMillis)) continue;
            lookAtRemovals();
            if (waitingForRoom_ && state::workMayBeRedone(state_, clock_)) waitForInput_ = false;
            waitingForRoom_ = waitingForRoom_ && state::waitingForRoom(state_);
            continue;
        } else {
            Log::info(LogCategory::RRLoop, "RRLoop: idle work complete, waiting for input");
        }
        LineReader::Line line = input_.readLine();
        switch (line.kind) {
        case LineReader::Line::Kind::Text:
            takeLine(line.text);
            break;
        case LineReader::Line::Kind::TooLong:
            Log::warning(LogCategory::RRLoop, "RRLoop: request line longer than %1 bytes, skipping it",
                         [] { return LogArgs{foundation::Format::integer(LineReader::defaultLineLimit)}; });
            send(protocol::response::Error{"Request line too long"}, std::nullopt);
            break;
        case LineReader::Line::Kind::Stopped:
            return;
        case LineReader::Line::Kind::End:
            if (!pending_.empty()) {
                handleBatch();
                idlePass();
                break;
            }
            Log::info(LogCategory::RRLoop, "RRLoop: eof on input, stopping");
            responses_.writeAll();
            return;
        }
        waitForInput_ = false;
    }
}

void RequestLoop::takeLine(const std::string &line) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    foundation::Result<protocol::Json> parsed = protocol::Json::parse(text);
    if (!parsed.ok()) {
        Log::warning(LogCategory::RRLoop, "failed to parse JSON string \"%1\": %2",
                     [&] { return LogArgs{Log::excerpt(line), parsed.error()}; });
        send(protocol::response::Error{parsed.error()}, std::nullopt);
        return;
    }
    const protocol::IndexedJson indexed = protocol::IndexedJson::fromJson(parsed.value());
    protocol::RequestConversion converted = protocol::requestFromJson(indexed);
    if (auto *envelope = std::get_if<protocol::EnvelopeFailure>(&converted)) {
        send(protocol::response::Error{envelope->text}, std::nullopt);
        return;
    }
    protocol::ConvertedRequest request = std::get<protocol::ConvertedRequest>(std::move(converted));
    if (const protocol::Request *decoded = request.decoded()) {
        if (auto problem = requestValueError(*decoded)) {
            // Logged like a failure of the body's decoding: with the body.
            Log::warning(LogCategory::App, "Request: Failed to convert JSON: %1 in: %2", [&] {
                const protocol::IndexedJson *body = indexed.asObject().find("body");
                return LogArgs{*problem, Log::excerpt(body ? body->text() : indexed.text())};
            });
            request.result = protocol::RequestFailure{*problem};
        }
    }
    pending_.push_back(std::move(request));
}

void RequestLoop::handleBatch() {
    std::vector<protocol::ConvertedRequest> batch;
    batch.swap(pending_);
    protocol::QueueFilterResult filtered = protocol::queueFilter(std::move(batch));
    for (const auto &pruned : filtered.pruned)
        send(protocol::response::RequestPruned{}, pruned.requestId);
    for (auto &entry : filtered.admitted) {
        if (foundation::StopSignal::requested()) return;
        if (const std::string *failure = entry.failure()) {
            send(protocol::response::Error{*failure}, entry.requestId);
            continue;
        }
        state::StepResult result = dispatchRequest(std::move(state_), std::move(*entry.decoded()), clock_);
        state_ = std::move(result.state);
        for (auto &response : result.responses) send(std::move(response), entry.requestId);
        for (auto &error : result.workErrors) send(std::move(error), std::nullopt);
    }
}

void RequestLoop::writeQueued() {
    Log::info(LogCategory::RRLoop, "RRLoop: writing queued responses (%1 waiting)",
              [&] { return LogArgs{foundation::Format::integer(responses_.waiting())}; });
    responses_.writeSome();
}

void RequestLoop::lookAtRemovals() {
    removalsLeft_ = !scheduler::removeLeavingFiles(state_, clock_);
    removalsRunning_ = scheduler::removalsRunning(state_);
}

void RequestLoop::idlePass() {
    scheduler::IdleResult result = scheduler::idleHandler(std::move(state_), clock_);
    state_ = std::move(result.state);
    for (auto &response : result.responses) send(std::move(response), std::nullopt);
    waitForInput_ = result.complete;
    removalsLeft_ = result.removalsLeft;
    removalsRunning_ = result.removalsRunning;
    heldForFreeing_ = result.heldForFreeing;
    waitingForRoom_ = result.waitingForRoom;
}

}  // namespace app
