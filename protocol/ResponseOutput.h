// Where responses go: standard output (file descriptor 1), through a text
// buffer that is written out before every raw payload and at the end of each
// response, and the raw float payloads of binary mode, which go straight to
// the descriptor.
//
// Every write is checked. Interrupted and partial writes are resumed, and a
// full output is waited for with the stop signal in view (poll() on the
// output and the stop signal's wake descriptor, with a timeout): once a stop
// signal has come the write is abandoned. Output that cannot block for
// ever (a pipe or socket made non-blocking by `watchStopsWhileBlocked`) is
// therefore left at once on a stop, however long the front end leaves it
// unread. An abandoned write and any other failure (the front end has gone)
// are logged and handed to the failure handler, which ends the process: the
// server's ends the server (its files removed) with 128 + the signal on a
// stop, with status 1 otherwise. Without a handler, or when the handler
// returns, the output calls std::terminate, whose handler in the server ends
// it with status 1, its files removed too; the output never ends the
// process itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

enum class PayloadMode { Base64, Binary };

class ResponseOutput {
public:
    explicit ResponseOutput(PayloadMode mode = PayloadMode::Base64) : mode_(mode) {}
    ResponseOutput(const ResponseOutput &) = delete;
    ResponseOutput &operator=(const ResponseOutput &) = delete;

    PayloadMode mode() const { return mode_; }

    // Must not return; if it does, std::terminate is called.
    void setFailureHandler(std::function<void()> handler) { onFailure_ = std::move(handler); }

    // Appends to the text buffer.
    void text(std::string_view s) { buffer_.append(s); }
    // Appends the base64 text of n bytes to the text buffer; returns its length.
    int64_t base64(const void *bytes, size_t n);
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
    std::vector<float> floats_;  // the conversion buffer of dumpFloats
    int64_t payloadBytes_ = 0;
    std::function<void()> onFailure_;
};

// Makes standard output non-blocking when it is a pipe or a socket of its
// own (not the object standard error writes to, whose writers expect to
// block), so that a write to a full output never outlasts a stop signal.
// Returns whether it did.
bool watchStopsWhileBlocked();

// The room the server asks for in its output pipe: a long arrangement line
// goes out about as fast as the front end empties the pipe, and the default
// 64 KiB paces it at about 5 ms a megabyte.
inline constexpr int64_t wantedPipeBytes = 1 << 20;

// Enlarges the pipe of descriptor `fd` to `wanted` bytes when it is smaller;
// a refused size is halved until one is granted or the pipe's own size is
// reached, and a refusal is logged (once, by this call). Returns the pipe's
// size afterwards; 0 when `fd` is not a pipe.
int64_t enlargePipe(int fd, int64_t wanted);

}  // namespace protocol
