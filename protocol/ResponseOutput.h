// Where responses go: standard output (file descriptor 1), through a text
// buffer that is written out before every raw payload and at the end of each
// response, and the raw float payloads of binary mode, which go straight to
// the descriptor.
//
// Every write is checked. Interrupted and partial writes are resumed and a
// full non-blocking output is waited for by the native writer; any other
// failure (the front end has gone) is logged and handed to the failure
// handler, which ends the process. The server installs a handler that runs
// the file-close callbacks and exits with status 1; the default exits with
// status 1 at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace protocol {

enum class PayloadMode { Base64, Binary };

class ResponseOutput {
public:
    explicit ResponseOutput(PayloadMode mode = PayloadMode::Base64) : mode_(mode) {}
    ResponseOutput(const ResponseOutput &) = delete;
    ResponseOutput &operator=(const ResponseOutput &) = delete;

    PayloadMode mode() const { return mode_; }

    // Must not return; if it does, the process exits with status 1.
    void setFailureHandler(std::function<void()> handler) { onFailure_ = std::move(handler); }

    // Appends to the text buffer.
    void text(std::string_view s) { buffer_.append(s); }
    // Writes out the text buffer.
    void flush();

    // Binary mode: flushes the text buffer, then writes the values as 32-bit
    // floats or the n elements of elementSize bytes straight to the output.
    void dumpFloats(const double *values, int64_t n);
    void dumpBuffer(const void *bytes, int64_t elementSize, int64_t n);

    // The payload bytes written over the life of the process.
    int64_t payloadBytes() const { return payloadBytes_; }
    void addPayloadBytes(int64_t n);

private:
    [[noreturn]] void failed();

    PayloadMode mode_;
    std::string buffer_;
    int64_t payloadBytes_ = 0;
    std::function<void()> onFailure_;
};

}  // namespace protocol
