// The small state updates that the response steps share. Each returns a new
// state; an id that is not in the state is logged at WARNING and leaves the
// state as it was.
#pragma once

#include "state/AppState.h"

#include <optional>
#include <string>
#include <vector>

namespace state {

AppState withRegionsDirty(AppState s, bool dirty);

// The state with the recording changed by `change` (called with a
// Recording&); unchanged, without a log line, when the id is not there.
template <class Change>
AppState withRecordingChanged(AppState s, int64_t recordingId, Change change) {
    std::optional<Recording> r = lookup(s.recordings, recordingId);
    if (!r) return s;
    change(*r);
    s.recordings = inserted(s.recordings, recordingId, *r);
    return s;
}

// Puts the region id at the front of the recording's region list.
AppState withRegionInRecording(AppState s, int64_t regionId, int64_t recordingId);

AppState withTrackedLocationInRecording(AppState s, int64_t recordingId, std::optional<TrackedLocation> location);

// The longest duration that the recordings report (known or uncertain),
// nothing when none reports one: the presentation's duration hint, which
// the arrangement carries as the extent.
std::optional<RealTime> longestDuration(const IdMap<Recording> &recordings);

// Records a found duration in the recording's audio description; the
// duration hint becomes the longest duration again, so that a length
// found shorter than its estimate (a file cut short) no longer counts.
AppState withKnownDurationInRecording(AppState s, int64_t recordingId, RealTime duration);

struct FoundRegion {
    Region region;
    Recording recording;
};
// The region and its recording, or nothing (logged) when either is missing.
std::optional<FoundRegion> findRegion(const AppState &s, int64_t regionId);

// The recording whose public id is the given text (first in id order).
std::optional<int64_t> recordingIdByPublicId(const AppState &s, const std::string &publicId);

// The reference recording: the lowest-id recording whose file name is the
// alignment reference's; nothing without a reference or such a recording.
std::optional<int64_t> referenceRecordingId(const AppState &s);

}  // namespace state
