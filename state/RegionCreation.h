// Making regions: their numbers and names, the companions every recording
// has (metadata, time ruler, alignment), and a mode's regions (its salient
// overlay, then the pipeline assembly: content region, scales, tracked
// detail). Every function that adds a region marks the regions dirty, so the
// refresh that follows draws it.
#pragma once

#include "panes/Pipelines.h"
#include "state/AppState.h"
#include "state/Responses.h"

#include <optional>
#include <string>
#include <vector>

namespace state {

// The state's next region number, counted on (from 1, never reset); a
// counter at the largest 64-bit value raises OverflowFailure and is left as
// it was.
int64_t takeRegionNumber(AppState &s);

// Whether the region is bound to the mode: the first of its modes.
bool isBoundTo(const Region &g, VisualMode mode);

// Whether the region belongs to the mode's view: bound to no mode (shown
// in all) or to this one.
bool shownInMode(const Region &g, VisualMode mode);

// "<n>/<publicId>-<kindText>".
std::string regionName(int64_t number, const std::string &publicId, const std::string &kindText);

// A region of the recording under the state's next number, of the kind of
// its work's pane.
Region newRegion(AppState &s, const Recording &r, const std::string &kindText, Visibility visibility,
                 std::shared_ptr<RegionWork> work);

// The state with the region in its map and at the front of its recording's
// list.
AppState withListedRegion(AppState s, const Region &g);

using panes::ModePipeline;
using panes::PipelineConstructor;
using panes::RecordingSources;

// The mode's regions of one recording, after its salient overlay: the
// content region (after the mode's background region, when it has one) and
// their companions, numbered in that order. Without a
// constructor (a mode with no pipeline yet) or without sources, none.
// `shared` holds the builds shared with the regions made with these (none:
// their own). The regions' streams compare their deadlines with `clock`.
std::vector<Region> createRegionPipeline(AppState &s, const Recording &r, VisualMode mode,
                                         const std::optional<PipelineConstructor> &constructor,
                                         const std::optional<RecordingSources> &sources,
                                         const foundation::ClockFn &clock,
                                         const std::shared_ptr<panes::SharedBuilds> &shared = nullptr);

// The content region `g` with a new work, made as its mode's constructor
// made its first (the background's build for the pitch track's background),
// over a new tally of files; its id, name and visibility stay. Raises what
// the constructor raises; nothing when the region's mode has no
// constructor or its recording no sources.
std::optional<Region> remadeContentRegion(const AppState &s, const Region &g, const foundation::ClockFn &clock);

// Makes the regions of `mode` for every recording that has none bound to
// it, each recording's salient overlay first; logs "Need to create regions
// for %1 of %2 recordings for mode %3" when some lack them. A recording whose
// regions fail to be made (state/WorkFailures.h) gets only its salient
// overlay, so it is not tried again in this mode; the failure's "error"
// response is added to `errors` when given. The regions' streams compare
// their deadlines with `clock`.
AppState createModeRegions(AppState s, VisualMode mode, const foundation::ClockFn &clock,
                           std::vector<Response> *errors = nullptr);

// Metadata, time-ruler ticks and labels for every recording that has no
// metadata region yet; then the alignment regions.
AppState createCompanionRegions(AppState s);

// The recording's caption region (its metadata region), if it has one.
std::optional<int64_t> metadataRegion(const AppState &s, const Recording &r);

// A new alignment region for each recording whose alignment is completed in
// `after` or was in `before`; the recording refers to the newest.
AppState reconstructAlignmentRegions(const AppState &before, AppState after);

}  // namespace state
