// The server's end, whatever ends it (endServer), and the top-level failure
// path: a failure that no step handles (one outside any recording's work:
// the request loop itself) reaches the handler installed here, which
// reports it on standard error and ends the server with status 1, so that
// no cache or backing file is left behind.
#pragma once

#include "storage/FileCloseCallbacks.h"

#include <exception>
#include <memory>
#include <string>

namespace app {

// Makes the handler the one std::terminate calls. A failure nothing catches
// reaches it without unwinding the stack: the file-close callbacks are what
// removes the session's files.
void installTopLevelHandler();

// The exit paths' record that endServer runs: that of the server's context
// (state/ServerContext.h), given here by the server as soon as it has made
// the context. std::terminate calls its handler without arguments, so the
// end finds the record through the one process-wide pointer of the
// program's own code, kept in TopLevel.cpp and set only here. It does not
// own the record; before it is set, or once the record has gone, the end
// has nothing to close.
void setExitRecord(const std::shared_ptr<storage::FileCloseCallbacks> &record);

// The one end of the server, on every exit path (the orderly end, a stop
// signal, a lost output, the top-level handler): runs the file-close
// callbacks of the exit record (FileCloseCallbacks::endProcess: the
// session's files go), logs `closedLine` at INFO when there is one, and
// ends the process with `status` (foundation::exitTidied).
[[noreturn]] void endServer(int status, const char *closedLine = nullptr);

// The two report lines for a failure: "Exception caught at top level: " with
// its description, then "No stack trace available.", each ended by "\n".
std::string topLevelReport(const std::exception_ptr &failure);

// Writes the report of the failure being handled (std::current_exception)
// straight to standard error and ends the server with status 1.
[[noreturn]] void topLevelHandler();

}  // namespace app
