// The top-level failure path: a failure that no step handles reaches the
// handler installed here, which reports it on standard error and ends the
// process with status 1. The file-close callbacks do not run, so cache and
// backing files stay on disk for inspection.
#pragma once

#include <exception>
#include <string>

namespace app {

// Makes the handler the one std::terminate calls. A failure nothing catches
// reaches it without unwinding the stack, so no destructor can tidy away
// files on the way.
void installTopLevelHandler();

// The two report lines for a failure: "Exception caught at top level: " with
// its description, then "No stack trace available.", each ended by "\n".
std::string topLevelReport(const std::exception_ptr &failure);

// Writes the report of the failure being handled (std::current_exception)
// straight to standard error and exits with status 1.
[[noreturn]] void topLevelHandler();

}  // namespace app
