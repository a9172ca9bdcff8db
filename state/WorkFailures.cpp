/*
 * Turns a failure inside one recording's work into an ERROR log line and an "error" response, and
 * hands lack-of-room questions to the room of the session's temporary folder. workFailure runs the
 * work through foundation::contain and calls workFailed when a failure comes back; containedWork
 * is its boolean form, true when nothing failed.
 */
#include "state/WorkFailures.h"

#include "foundation/Contain.h"
#include "foundation/Log.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;

Response workFailed(const AppState &s, int64_t recordingId, std::string_view work, std::string_view reason,
                    LogCategory category) {
    // An id with no recording in the state is named by its number, with an empty file name. For
    // example, id 7 gives `... of recording "7" () failed: ...`.
    std::string publicId = std::to_string(recordingId);
    std::string fileName;
    if (const Recording *r = s.recordings.find(recordingId)) {
        publicId = r->info.publicId;
        fileName = r->info.audioDescription.fileName;
    }
    const std::string text = std::string(work) + " of recording \"" + publicId + "\" (" + fileName +
                             ") failed: " + std::string(reason);
    Log::messageByLevel(LogLevel::Error, category, "%1", [&] { return LogArgs{text}; });
    return protocol::response::Error{text};
}

bool containedWork(const AppState &s, int64_t recordingId, std::string_view work, std::vector<Response> &errors,
                   const std::function<void()> &run, LogCategory category) {
    return !workFailure(s, recordingId, work, errors, run, category);
}

std::optional<foundation::Failed> workFailure(const AppState &s, int64_t recordingId, std::string_view work,
                                              std::vector<Response> &errors, const std::function<void()> &run,
                                              LogCategory category) {
    // The contained failure's text is the reason in the response. The failure itself is returned
    // so the caller can keep it.
    std::optional<foundation::Failed> failed = foundation::contain(run);
    if (failed) errors.push_back(workFailed(s, recordingId, work, failed->text, category));
    return failed;
}

std::optional<storage::NoRoom> noRoomAfter(const AppState &s, const foundation::Failed &failure,
                                           const foundation::ClockFn &clock, const storage::NoRoom *before) {
    // Both room helpers reach the temporary folder through the state's context, so the state must
    // have one.
    return s.status.context->tempDir.room->noRoom(failure, clock, before);
}

bool mayGoAgain(const AppState &s, const storage::NoRoom &failed, const foundation::ClockFn &clock) {
    return s.status.context->tempDir.room->mayGoAgain(failed, clock);
}

}  // namespace state
