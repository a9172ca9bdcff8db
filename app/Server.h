// The server's main operation: prepares logging, announces the build, reads
// the command line, creates the first application state and runs the request
// loop; the process ends in order at the end of input (file-close callbacks,
// status 0), on SIGTERM, SIGINT or SIGHUP, also while a response waits for
// room in a full output (file-close callbacks, status 128 + the signal
// number), when the output has gone or through the top-level handler
// (file-close callbacks, status 1). Every exit but SIGKILL removes the
// session's files.
#pragma once

#include <string>
#include <vector>

namespace app {

// `args` are the command-line arguments after the program name. Never
// returns.
[[noreturn]] void serve(const std::vector<std::string> &args);

// The one-line banner written to standard error at start-up.
extern const char *const banner;

}  // namespace app
