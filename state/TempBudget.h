// The budget of the temporary files of hidden regions. Regions of a visual
// mode stay in the state when another mode is shown, and so do the backing
// files of their analyses (columns, towers), which for long recordings run
// to gigabytes a mode. When the files of the regions not on view pass a
// limit, the regions of the mode least recently shown are released, their
// stores with them, and built again (by createModeRegions) when their mode
// is shown once more: the same analyses of the same sources, so the same
// drawings and payloads. Only regions bound to a mode are ever released;
// those on view, those shown in every mode, and what a recording itself
// holds (its audio and decode cache, its alignment) stay.
//
// The limit is the tunable "hiddenRegionFilesLimit" (megabytes, from the
// tunable settings of the server's context, KS_TUNABLES for the server;
// read when the state is made: AppState::create) when it is
// set, else the smaller of 4 GB and a quarter of the temporary folder's
// free space at the time of the check.
#pragma once

#include "state/AppState.h"

#include <cstdint>
#include <map>
#include <optional>

namespace state {

// The limit in force for the state.
int64_t hiddenFilesLimit(const AppState &s);

// Bytes on disk of the backing files of the regions bound to each mode
// other than `shown`, for the modes that have any.
std::map<VisualMode, int64_t> hiddenFileBytes(const AppState &s, VisualMode shown);

// Records that `left` has just stopped being shown: it becomes the most
// recently shown of the hidden modes.
AppState withModeLeft(AppState s, VisualMode left);

// With `shown` about to be on view: while the files of the hidden regions
// are over the limit, releases the regions of the hidden mode least
// recently shown (a mode never left counts as least recent), logging
// "Files of hidden regions: %1 bytes, over the limit of %2 bytes: releasing
// the %3 regions (%4 bytes)" for each.
AppState withHiddenFilesInBudget(AppState s, VisualMode shown);

// The state without the regions bound to the mode: out of the map, out of
// their recordings' lists and out of the drawings' records. Their work goes
// to the state's released list (state/ReleasedWork.h), so that the stores
// and files go between requests, not inside the one that released them.
AppState withoutModeRegions(AppState s, VisualMode mode);

}  // namespace state
