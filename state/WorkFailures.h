// A failure inside one recording's work (decoding, a summary tower, a
// spectral, constant-Q or pitch analysis, salient moments, tuning or an
// alignment, the making of a mode's regions, a playback read: a full disk,
// no descriptor left, a read error, a native object that could not be made,
// damaged data found half-way) costs that work only, never the session.
// The idle pass (scheduler/GuardedWork.h) and the request steps run each
// such piece of work through containedWork, which catches the failure by the
// one containment rule (foundation/Contain.h), logs it at ERROR with the
// recording and the reason, answers it with one "error" response (without
// request id) naming both and lets the work's owners go (so its temporary
// files go with them); the caller marks the work finished so that it is not
// tried again. Failures outside any one recording's work (the request loop
// itself) and exhausted memory anywhere still reach the top-level handler.
#pragma once

#include "state/AppState.h"
#include "state/Responses.h"

#include "foundation/Contain.h"
#include "foundation/Log.h"
#include "storage/Room.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace state {

// Logs the failure of `work` ("Alignment", "Salient moments", ...) of the
// recording at ERROR under "idle" and gives the "error" response:
// `<work> of recording "<recording-id>" (<file name>) failed: <reason>`,
// the reason being the failure's standard description.
// The line is logged under `category` ("idle" for the idle pass, "app" for
// request steps).
Response workFailed(const AppState &s, int64_t recordingId, std::string_view work, std::string_view reason,
                    foundation::LogCategory category = foundation::LogCategory::Idle);

// Runs `work`, a piece of the recording's work. When it raises a failure
// that is contained (foundation::contain), the failure is answered
// (workFailed, its response added to `errors`) and false is returned;
// whatever the work made up to the failure has gone with the stack. True
// when it ran through. Exhausted memory is not contained: it goes on.
bool containedWork(const AppState &s, int64_t recordingId, std::string_view work, std::vector<Response> &errors,
                   const std::function<void()> &run,
                   foundation::LogCategory category = foundation::LogCategory::Idle);

// The same, giving the failure that was answered (nothing when the work ran
// through), for a caller that keeps its reason.
std::optional<foundation::Failed> workFailure(const AppState &s, int64_t recordingId, std::string_view work,
                                              std::vector<Response> &errors, const std::function<void()> &run,
                                              foundation::LogCategory category = foundation::LogCategory::Idle);

// The record of a work of the session that failed with `failure` (at the
// time `clock` gives), when that is a lack of room, by the rule of the
// session's temporary folder (storage/Room.h); `before`, the record the work
// went again with or waits with. Nothing for any other failure.
std::optional<storage::NoRoom> noRoomAfter(const AppState &s, const foundation::Failed &failure,
                                           const foundation::ClockFn &clock, const storage::NoRoom *before = nullptr);

// Whether a work that failed for lack of room may go again by the folder's
// rule (storage::Room::mayGoAgain).
bool mayGoAgain(const AppState &s, const storage::NoRoom &failed, const foundation::ClockFn &clock);

}  // namespace state
