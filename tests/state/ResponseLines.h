// Responses as the JSON lines they are sent as, for exact comparisons.
#pragma once

#include "protocol/Response.h"
#include "state/Responses.h"

#include <string>
#include <vector>

namespace statetest {

// The JSON lines of responses as they would be sent without request id.
inline std::string lineOf(const state::Response &r) {
    std::vector<protocol::PendingPayload> payloads;
    return protocol::responseLine(protocol::ResponseEnvelope{r, std::nullopt}, payloads);
}
inline std::vector<std::string> linesOf(const std::vector<state::Response> &rs) {
    std::vector<std::string> out;
    for (const auto &r : rs) out.push_back(lineOf(r));
    return out;
}
using Lines = std::vector<std::string>;
const std::string successLine = R"({"response-type":"success"})";
const std::string completeLine = R"({"complete":true,"response-type":"progress"})";

}  // namespace statetest
