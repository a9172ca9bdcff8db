// The server's main operation: prepares logging, announces the build, reads
// the command line, creates the first application state and runs the request
// loop; the process ends in order at the end of input (file-close callbacks,
// status 0), on SIGTERM, SIGINT or SIGHUP, also while a response waits for
// room in a full output (file-close callbacks, status 128 + the signal
// number), when the output has gone or through the top-level handler
// (file-close callbacks, status 1). Every exit but SIGKILL removes the
// session's files.
#pragma once

#include "state/ServerContext.h"

#include <string>
#include <vector>

namespace app {

// `args` are the command-line arguments after the program name. Never
// returns.
[[noreturn]] void serve(const std::vector<std::string> &args);

// The orderly end: runs the file-close callbacks of the server's context
// and exits with status 0.
[[noreturn]] void orderlyEnd(state::ServerContext &context);

// The end on a stop signal: logs "Stopping on signal <n>", runs the
// file-close callbacks of the server's context and exits with status 128 + n.
[[noreturn]] void stopOnSignal(int signal, state::ServerContext &context);

// The one-line banner written to standard error at start-up.
extern const char *const banner;

}  // namespace app
