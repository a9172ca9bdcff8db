// The arrangement of panes: each recording's main pane (and its alignment
// pane, first, when it has an alignment region) with its share of the
// height, the regions drawn in it, the alignments, the salient moments and
// the extent.
#pragma once

#include "state/AppState.h"
#include "state/Responses.h"

#include <vector>

namespace state {

// The share of the scene height of a main pane, or of an alignment pane;
// logs the "proportions: ..." line first.
double paneShare(const AppState &s, bool alignmentPane);

// Whether the region is drawn in its pane: bound to no mode or to the
// current one, and, with the lifetime "<aligning>", only while its recording
// has a completed alignment or computed salient moments.
bool regionVisible(const AppState &s, const Region &g);

// The regions the arrangement lists, in its order: pane by pane from the
// top, and in each pane as listed (newest first).
std::vector<int64_t> arrangementOrder(const AppState &s);

// The arrangement response, or nothing while the state is just created.
std::vector<Response> arrangementResponses(const AppState &s);

}  // namespace state
