// The device code's log channel: each line goes to the installed callback or,
// without one, to standard error. Not the server's logger: its level and
// category settings do not apply here.
#pragma once

#include <string>

namespace kestrum {

class LogCallback {
public:
    virtual ~LogCallback() = default;
    virtual void log(std::string text) = 0;
};

class Log {
public:
    // Installs callback (not owned; null restores standard error).
    static void setLogCallback(LogCallback *callback);
    // Safe from any thread; the callback runs under the log's mutex.
    static void log(const std::string &text);
};

}  // namespace kestrum
