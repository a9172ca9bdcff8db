#include "state/WorkFailures.h"

#include "foundation/Contain.h"
#include "foundation/Log.h"
#include "storage/FileRemovals.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;

Response workFailed(const AppState &s, int64_t recordingId, std::string_view work, std::string_view reason,
                    LogCategory category) {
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
    std::optional<foundation::Failed> failed = foundation::contain(run);
    if (failed) errors.push_back(workFailed(s, recordingId, work, failed->text, category));
    return failed;
}

namespace {

// The bytes of the files on the folder's removal list: room that comes back
// as the list is worked, whatever the failed work does. Counted with the
// free bytes on both sides of the test, so that the files of a work let go
// (its own, when it is done again) are not taken for more room. The files
// another process frees count until it has ended: the room recorded for a
// failure meanwhile is what it will be at most, never less.
int64_t leaving(const AppState &s) {
    const auto &removals = s.status.context->tempDir.removals;
    if (!removals) return 0;
    removals->lookAtClosers();
    return removals->bytes();
}

// Whether another process still frees files of the list: the free bytes
// then grow by what it has freed so far while the list still counts them,
// so no growth is known until it has ended.
bool freeingElsewhere(const AppState &s) {
    const auto &removals = s.status.context->tempDir.removals;
    return removals && removals->freeingElsewhere();
}

}  // namespace

std::optional<storage::NoRoom> noRoomAfter(const AppState &s, const std::string &reason, int64_t ownBytes) {
    return s.status.context->tempDir.room->noRoom(reason, ownBytes + leaving(s));
}

bool roomGrown(const AppState &s, const storage::NoRoom &failed, const foundation::ClockFn &clock, int64_t ownBytes) {
    const int64_t leavingNow = leaving(s);
    return !freeingElsewhere(s) && s.status.context->tempDir.room->grown(failed, clock, ownBytes + leavingNow);
}

}  // namespace state
