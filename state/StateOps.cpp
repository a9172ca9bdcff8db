#include "state/StateOps.h"

#include "foundation/Format.h"
#include "foundation/Log.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

const char *boolText(bool b) { return b ? "true" : "false"; }

std::string idListText(const std::vector<int64_t> &ids) {
    std::string text = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ", ";
        text += Format::integer(ids[i]);
    }
    return text + "]";
}

AppState withRegionsDirty(AppState s, bool dirty) {
    Log::info(LogCategory::App, "withRegionsDirty: %1", [&] { return LogArgs{boolText(dirty)}; });
    s.status.regionsDirty = dirty;
    return s;
}

AppState withRegionInRecording(AppState s, int64_t regionId, int64_t recordingId) {
    Log::info(LogCategory::App, "AppState.withRegionInRecording: Adding region %1 to recording %2",
              [&] { return LogArgs{Format::integer(regionId), Format::integer(recordingId)}; });
    auto rec = lookup(s.recordings, recordingId);
    if (!rec) {
        Log::warning(LogCategory::App, "AppState.withRegionInRecording: Recording %1 not found in state",
                     [&] { return LogArgs{Format::integer(recordingId)}; });
        return s;
    }
    rec->regions.insert(rec->regions.begin(), regionId);
    s.recordings = inserted(std::move(s.recordings), recordingId, std::move(*rec));
    return s;
}

AppState withTrackedLocationInRecording(AppState s, int64_t recordingId, std::optional<TrackedLocation> location) {
    Log::info(LogCategory::App, "AppState.withTrackedLocationInRecording: Adding tracked location %1 to recording %2",
              [&] {
                  std::string loc = location ? "time " + location->time.toSecondsText() + ", y " +
                                                   Format::real(location->y)
                                             : std::string("*none*");
                  return LogArgs{loc, Format::integer(recordingId)};
              });
    auto rec = lookup(s.recordings, recordingId);
    if (!rec) {
        Log::warning(LogCategory::App, "AppState.withTrackedLocationInRecording: Recording %1 not found in state",
                     [&] { return LogArgs{Format::integer(recordingId)}; });
        return s;
    }
    rec->trackedLocation = location;
    s.recordings = inserted(std::move(s.recordings), recordingId, std::move(*rec));
    return s;
}

AppState withKnownDurationInRecording(AppState s, int64_t recordingId, RealTime duration) {
    auto rec = lookup(s.recordings, recordingId);
    if (!rec) {
        Log::warning(LogCategory::App, "AppState.withKnownDurationInRecording: Recording %1 not found in state",
                     [&] { return LogArgs{Format::integer(recordingId)}; });
        return s;
    }
    rec->info.audioDescription.duration = AudioDuration::known(duration);
    s.recordings = inserted(std::move(s.recordings), recordingId, std::move(*rec));
    return s;
}

std::optional<FoundRegion> findRegion(const AppState &s, int64_t regionId) {
    auto region = lookup(s.regions, regionId);
    if (!region) {
        Log::warning(LogCategory::App, "Region %1 not found in state (regions are: %2)",
                     [&] { return LogArgs{Format::integer(regionId), idListText(keys(s.regions))}; });
        return std::nullopt;
    }
    auto rec = lookup(s.recordings, region->recordingId);
    if (!rec) {
        Log::warning(LogCategory::App, "Recording %1 (for region %2) not found in state (recordings are: %3)", [&] {
            return LogArgs{Format::integer(region->recordingId), Format::integer(regionId),
                           idListText(keys(s.recordings))};
        });
        return std::nullopt;
    }
    return FoundRegion{std::move(*region), std::move(*rec)};
}

std::optional<int64_t> recordingIdByPublicId(const AppState &s, const std::string &publicId) {
    std::optional<int64_t> found;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        if (!found && r.info.publicId == publicId) found = id;
    });
    return found;
}

std::optional<int64_t> referenceRecordingId(const AppState &s) {
    if (!s.presentation.alignmentReference) return std::nullopt;
    const std::string &fileName = s.presentation.alignmentReference->fileName;
    std::optional<int64_t> found;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        if (!found && r.info.audioDescription.fileName == fileName) found = id;
    });
    return found;
}

}  // namespace state
