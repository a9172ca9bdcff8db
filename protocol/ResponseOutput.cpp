#include "protocol/ResponseOutput.h"

#include <cstdlib>

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "native/ks_native.h"

namespace protocol {

void ResponseOutput::flush() {
    if (buffer_.empty()) return;
    const auto n = static_cast<int64_t>(buffer_.size());
    if (rr_dump_buffer(buffer_.data(), 1, n) != n) failed();
    buffer_.clear();
}

void ResponseOutput::dumpFloats(const double *values, int64_t n) {
    flush();
    if (n > 0 && rr_dump_doubles_as_floats(values, n) != n) failed();
}

void ResponseOutput::dumpBuffer(const void *bytes, int64_t elementSize, int64_t n) {
    flush();
    if (n > 0 && rr_dump_buffer(bytes, elementSize, n) != n) failed();
}

void ResponseOutput::addPayloadBytes(int64_t n) {
    if (__builtin_add_overflow(payloadBytes_, n, &payloadBytes_)) throw foundation::OverflowFailure();
}

void ResponseOutput::failed() {
    buffer_.clear();
    foundation::Log::messageByLevel(foundation::LogLevel::Error, foundation::LogCategory::RRLoop,
                                    "Response.send: standard output failed, the front end has gone: stopping");
    if (onFailure_) onFailure_();
    std::exit(1);
}

}  // namespace protocol
