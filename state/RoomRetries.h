// Work of the session that failed for lack of room in the temporary folder,
// done again once the folder's rule opens the round it waits for
// (storage/Room.h) and the work is wanted again. The idle pass runs this
// before its region walk, so the work done again goes on in the pass's
// budgeted steps, never inside a request:
//
// - a content region whose analysis failed so (panes::RegionWork::waitsForRoom)
//   and that is shown in the current visual mode gets a new work, made by
//   its mode's constructor as its first was; it keeps its id and name, so
//   the front end sees the same pane fill again. The new work keeps the
//   record until the region is drawn complete; the old work (with the
//   files it stored) goes to the released list, and the region is due to
//   be redrawn;
// - the reference recording's salient moments and tuning estimate, and the
//   alignment of every other recording, while the reference stays, are
//   pending again, so their phases start them anew; the tuning and the
//   alignment with new shared analyses of the reference, since the old
//   ones may have stopped part way. Each keeps its record until it has
//   finished (scheduler/AnalysisSteps.h).
//
// A work keeps its record from its failure until it has succeeded or is
// gone, and its streak of failures with it (storage/Room.h); a region no
// longer shown keeps it too, unwanted (unshownWorkUnwanted), so that room
// that comes while it is not shown ends its streak.
//
// Until then the region draws no pane, not complete, with the reason
// (panes/RegionRendering.h), and the analyses stay finished without a
// result. A decode cache that failed for lack of room is its access's own
// affair (audiofile/FileBackedAccess.h): it is decoded again by the reads
// that need it, under the same rule.
#pragma once

#include "foundation/Clock.h"
#include "state/AppState.h"
#include "state/Responses.h"

#include <vector>

namespace state {

// The state with the work that may be done again started anew (the room
// read first, at most once a look interval, for the works not wanted too).
// A region
// whose new work cannot be made keeps waiting, with the new failure's
// record when it is a lack of room again; its error response is added to
// `errors`.
AppState withWorkRedone(AppState s, const foundation::ClockFn &clock, std::vector<Response> &errors);

// Whether the room is to be watched: work that is wanted now (a region of
// the current mode, the reference's analyses, the alignments to it) waits
// for room, or a region not shown waits for room that has not come.
bool waitingForRoom(const AppState &s);

// Whether some wanted work may be done again now by the folder's rule
// (which reads the room at most a few times a second by `clock`, for the
// works not wanted too). The request loop, waiting for input while the room
// is to be watched, asks this now and then and runs idle passes again once
// it holds.
bool workMayBeRedone(const AppState &s, const foundation::ClockFn &clock);

// Tells the folder's rule that the regions not shown in the current visual
// mode whose work waits for room are not wanted (storage::Room::unwanted):
// shown again, each goes in its round, or at once when room came meanwhile.
void unshownWorkUnwanted(const AppState &s);

}  // namespace state
