/*
 * Implements the shared state updates and lookups. Each update takes the state by value, changes
 * that copy and returns it. Changes to one recording pass through withRecordingFound, which checks
 * the id, logs the warning when it is absent and otherwise hands over to withRecordingChanged. The
 * lookups walk the id maps in ascending order and keep the first match, so the lowest id wins. Log
 * arguments are built inside lambdas handed to the log.
 */
#include "state/StateOps.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/TextForm.h"

#include <algorithm>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;
namespace TextForm = foundation::TextForm;

// Sets the flag whatever its previous value and logs every call, a repeat of the same value
// included.
AppState withRegionsDirty(AppState s, bool dirty) {
    Log::info(LogCategory::App, "withRegionsDirty: %1", [&] { return LogArgs{TextForm::boolean(dirty)}; });
    s.status.regionsDirty = dirty;
    return s;
}

namespace {

// withRecordingChanged, with "<step>: Recording <id> not found in state"
// logged for an id that is not there.
template <class Change>
AppState withRecordingFound(AppState s, int64_t recordingId, const char *step, Change change) {
    // The contains check comes first because withRecordingChanged returns the state silently for
    // an absent id; the warning is logged only here.
    if (s.recordings.contains(recordingId)) return withRecordingChanged(std::move(s), recordingId, change);
    Log::warning(LogCategory::App, "%1: Recording %2 not found in state",
                 [&] { return LogArgs{step, Format::integer(recordingId)}; });
    return s;
}

}  // namespace

AppState withRegionInRecording(AppState s, int64_t regionId, int64_t recordingId) {
    Log::info(LogCategory::App, "AppState.withRegionInRecording: Adding region %1 to recording %2",
              [&] { return LogArgs{Format::integer(regionId), Format::integer(recordingId)}; });
    // An id already in the list is not taken out first, so adding it again lists it twice.
    return withRecordingFound(std::move(s), recordingId, "AppState.withRegionInRecording",
                              [&](Recording &r) { r.regions.insert(r.regions.begin(), regionId); });
}

// A nullopt location clears the recording's tracked location; the log line then shows *none*.
AppState withTrackedLocationInRecording(AppState s, int64_t recordingId, std::optional<TrackedLocation> location) {
    Log::info(LogCategory::App, "AppState.withTrackedLocationInRecording: Adding tracked location %1 to recording %2",
              [&] {
                  std::string loc = location ? "time " + location->time.toSecondsText() + ", y " +
                                                   Format::real(location->y)
                                             : std::string("*none*");
                  return LogArgs{loc, Format::integer(recordingId)};
              });
    return withRecordingFound(std::move(s), recordingId, "AppState.withTrackedLocationInRecording",
                              [&](Recording &r) { r.trackedLocation = location; });
}

std::optional<RealTime> longestDuration(const IdMap<Recording> &recordings) {
    std::optional<RealTime> longest;
    forEach(recordings, [&](int64_t, const Recording &r) {
        const AudioDuration &d = r.info.audioDescription.duration;
        // Unknown durations are skipped and uncertain ones count: for a known 3 min, an unknown
        // one and an uncertain 5 min the result is 5 min; all unknown gives nullopt.
        if (d.kind != AudioDuration::Kind::Unknown) longest = longest ? std::max(*longest, d.value) : d.value;
    });
    return longest;
}

AppState withKnownDurationInRecording(AppState s, int64_t recordingId, RealTime duration) {
    s = withRecordingFound(std::move(s), recordingId, "AppState.withKnownDurationInRecording",
                           [&](Recording &r) { r.info.audioDescription.duration = AudioDuration::known(duration); });
    // Recomputed over all recordings, even when the id was missing. Example: another recording
    // lasts 9 min and this one's 10 min estimate is found to be 8 min, so the hint drops from 10
    // to 9 min.
    s.presentation.durationHint = longestDuration(s.recordings);
    return s;
}

std::optional<FoundRegion> findRegion(const AppState &s, int64_t regionId) {
    auto region = lookup(s.regions, regionId);
    if (!region) {
        Log::warning(LogCategory::App, "Region %1 not found in state (regions are: %2)",
                     [&] { return LogArgs{Format::integer(regionId), TextForm::intList(keys(s.regions))}; });
        return std::nullopt;
    }
    // A separate warning tells a missing region apart from a region whose recording is missing.
    auto rec = lookup(s.recordings, region->recordingId);
    if (!rec) {
        Log::warning(LogCategory::App, "Recording %1 (for region %2) not found in state (recordings are: %3)", [&] {
            return LogArgs{Format::integer(region->recordingId), Format::integer(regionId),
                           TextForm::intList(keys(s.recordings))};
        });
        return std::nullopt;
    }
    // lookup copies both values, so changing the result leaves the state as it was.
    return FoundRegion{std::move(*region), std::move(*rec)};
}

std::optional<int64_t> recordingIdByPublicId(const AppState &s, const std::string &publicId) {
    std::optional<int64_t> found;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        // The !found guard keeps the first, lowest-id match; the walk still visits every
        // recording.
        if (!found && r.info.publicId == publicId) found = id;
    });
    return found;
}

std::optional<int64_t> referenceRecordingId(const AppState &s) {
    if (!s.presentation.alignmentReference) return std::nullopt;
    const std::string &fileName = s.presentation.alignmentReference->fileName;
    std::optional<int64_t> found;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        // Exact file-name comparison: when one file is loaded as several recordings, the lowest id
        // is the reference.
        if (!found && r.info.audioDescription.fileName == fileName) found = id;
    });
    return found;
}

}  // namespace state
