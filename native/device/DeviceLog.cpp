/*
 * Keeps one function-local static sink, a mutex plus an optional callback pointer, shared by every
 * thread. Setting the callback and logging a line both take that mutex, so a swap never overlaps a
 * line being written.
 */
#include "native/device/DeviceLog.h"

#include <iostream>
#include <mutex>

namespace kestrum {

namespace {

// The one process-wide sink of device log lines.
struct LogState {
    std::mutex mutex;
    LogCallback *callback = nullptr;
};

LogState &state() {
    static LogState s;
    return s;
}

}  // namespace

void Log::setLogCallback(LogCallback *callback) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().callback = callback;
}

void Log::log(const std::string &text) {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().callback) {
        state().callback->log(text);
    } else {
        // Without a callback each line goes to standard error, still under the mutex, so
        // concurrent Log::log calls never interleave their lines.
        std::cerr << text << std::endl;
    }
}

}  // namespace kestrum
