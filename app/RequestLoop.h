// The request loop: reads request lines, parses and decodes each as soon as
// it is read, and once no more input is ready prunes the batch, dispatches
// the admitted requests and writes their responses. Between batches it runs
// idle passes; while idle work remains it only polls the input, and once the
// work is complete it waits in the read, after removing, a step at a time
// while no input is ready, the files left on the state's removal list. A long
// arrangement line is written over several turns, each within the idle budget
// (protocol/ResponseQueue.h); until it is out, the turns write it instead of
// running idle passes. Whenever the loop has something else to do (a turn,
// an idle pass, a removal step) it asks only whether input is ready, which
// a line the front end is still writing is not (app/LineReader.h): the loop
// waits for the rest of a line only when it has nothing else to do. While
// work that is wanted waits for more room in the temporary folder
// (state/RoomRetries.h), the wait for input ends every quarter of a second
// to look at the room, and passes run again once it has grown.
#pragma once

#include "app/LineReader.h"
#include "foundation/Clock.h"
#include "protocol/Request.h"
#include "protocol/Response.h"
#include "protocol/ResponseQueue.h"
#include "state/AppState.h"

#include <optional>
#include <string>
#include <vector>

namespace app {

class RequestLoop {
public:
    // Responses go to `output`.
    RequestLoop(LineReader &input, protocol::ResponseOutput &output, state::AppState initial);

    // Runs until the end of input ("RRLoop: eof on input, stopping"); the
    // requests still pending at the end are handled first. Returns early,
    // between two steps, once a stop signal has come.
    void run();

    const state::AppState &state() const { return state_; }

private:
    void takeLine(const std::string &line);
    void handleBatch();
    void idlePass();
    // A removal step between passes: reaps the list's ended processes and
    // hands on what is left.
    void lookAtRemovals();
    void writeQueued();
    void send(protocol::Response response, std::optional<int64_t> requestId);

    LineReader &input_;
    // The one clock of the process's work: the queue's turns, the requests
    // and the idle passes read it, and everything they run to a budget is
    // handed it.
    const foundation::ClockFn clock_ = foundation::Clock::now;
    protocol::ResponseQueue responses_;
    state::AppState state_;
    std::vector<protocol::ConvertedRequest> pending_;  // arrival order
    bool waitForInput_ = false;
    bool removalsLeft_ = false;  // files on the state's removal list
    bool removalsRunning_ = false;  // its processes to reap, or folders to hand over
    bool heldForFreeing_ = false;   // the last pass waited for those processes
    bool waitingForRoom_ = false;  // wanted work waits for room
};

}  // namespace app
