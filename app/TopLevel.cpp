/*
 * Holds the process's single exit path and its terminate handler. endServer runs the exit record's
 * close callbacks, logs, then exits. The handler builds a report from the current exception and
 * ends with status 1. The record is held weakly, so before it is set or once it expires, endServer
 * closes nothing.
 */
#include "app/TopLevel.h"

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "foundation/ProcessExit.h"
#include "foundation/StandardError.h"
#include "storage/FileCloseCallbacks.h"

namespace app {

namespace {

// The one process-wide pointer (see setExitRecord).
std::weak_ptr<storage::FileCloseCallbacks> exitRecord;

}  // namespace

void setExitRecord(const std::shared_ptr<storage::FileCloseCallbacks> &record) { exitRecord = record; }

void endServer(int status, const char *closedLine) {
    // Each callback catches its own failure, so a failing removal cannot
    // bring the top-level handler back here.
    if (const std::shared_ptr<storage::FileCloseCallbacks> record = exitRecord.lock()) record->endProcess();
    if (closedLine) foundation::Log::info(foundation::LogCategory::App, closedLine);
    foundation::exitTidied(status);
}

std::string topLevelReport(const std::exception_ptr &failure) {
    std::string description = "Unknown failure";
    if (failure) {
        try {
            // Rethrowing is the only way to look inside an exception_ptr. An exception not derived
            // from std::exception leaves the description as "Unknown failure".
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            description = foundation::describeFailure(e);
        } catch (...) {
        }
    }
    return "Exception caught at top level: " + description + "\nNo stack trace available.\n";
}

void topLevelHandler() {
    foundation::writeStandardError(topLevelReport(std::current_exception()));
    // This never returns, so std::terminate's default abort is never reached.
    endServer(1);
}

void installTopLevelHandler() { std::set_terminate(topLevelHandler); }

}  // namespace app
