// The top-level failure path: a failure that no step handles (one outside
// any recording's work: the request loop itself) reaches the handler
// installed here, which reports it on standard error, runs the file-close
// callbacks, so that no cache or backing file is left behind, and ends the
// process with status 1.
#pragma once

#include <exception>
#include <string>

namespace app {

// Makes the handler the one std::terminate calls. A failure nothing catches
// reaches it without unwinding the stack: the file-close callbacks are what
// removes the session's files.
void installTopLevelHandler();

// The two report lines for a failure: "Exception caught at top level: " with
// its description, then "No stack trace available.", each ended by "\n".
std::string topLevelReport(const std::exception_ptr &failure);

// Writes the report of the failure being handled (std::current_exception)
// straight to standard error, runs the file-close callbacks and exits with
// status 1.
[[noreturn]] void topLevelHandler();

}  // namespace app
