#include "state/SessionSteps.h"

#include "foundation/Format.h"
#include "foundation/TextForm.h"
#include "foundation/Log.h"
#include "panes/ReferenceAudio.h"
#include "state/Regions.h"
#include "state/RoomRetries.h"
#include "state/StateOps.h"
#include "state/TempBudget.h"
#include "storage/FileCloseCallbacks.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;
namespace TextForm = foundation::TextForm;

namespace {

// One of the positions' times, as a list of seconds.
std::string listText(const std::vector<Position> &positions, RealTime Position::*time) {
    std::vector<std::string> texts;
    for (const Position &p : positions) texts.push_back((p.*time).toSecondsText());
    return TextForm::list(texts);
}

// Hands a recording's alignment and its aligner to the released list, each a
// piece: an aligner holds the features of both recordings.
void releaseAlignment(ReleasedWork &released, const RecordingInfo &info) {
    released.addValue(info.alignmentWork);
    released.addValue(info.alignment);
}

// Every recording loses its alignment, its aligner and a failed alignment's
// status (and its wait for room): the next passes align anew. What they held is let go of between
// requests.
AppState withoutAlignments(AppState s) {
    for (int64_t id : keys(s.recordings)) {
        Recording r = *lookup(s.recordings, id);
        if (!r.info.alignment && std::holds_alternative<analysis::Alignment::None>(r.info.alignmentWork) &&
            !r.info.alignmentRoom)
            continue;
        releaseAlignment(*s.status.context->released, r.info);
        r.info.alignment.reset();
        r.info.alignmentWork = analysis::Alignment::None{};
        r.info.alignmentRoom = {};
        s.recordings = inserted(std::move(s.recordings), id, std::move(r));
    }
    return s;
}

// Closes the state's reference audio (its decode cache goes to the removal
// list) and hands the reference's audio and analyses to the released list.
void releaseReference(const AppState &s) {
    if (!s.presentation.alignmentReference) return;
    panes::closeReferenceAudio(s.presentation.alignmentReference->audio);
    releaseInto(*s.status.context->released, *s.presentation.alignmentReference);
}

}  // namespace

StepResult newSession(AppState s, int64_t now) {
    // Every file of the ended session goes to the removal list (the
    // reference's audio with the others), and every piece of it to the
    // released list (AppState.h, releaseInto): the passes between requests
    // free them, a piece or a slice at a time, rather than this answer.
    s.status.context->closes->closeAll();
    releaseInto(*s.status.context->released, s);
    const Presentation &old = s.presentation;
    AppState fresh = AppState::create(s.status.context, now);
    fresh = withRegionsDirty(std::move(fresh), true);
    fresh.presentation.sizeHint = old.sizeHint;
    fresh = withRegionsDirty(std::move(fresh), true);
    fresh.presentation.withAlignmentRegions = old.withAlignmentRegions;
    fresh = withRegionsDirty(std::move(fresh), true);
    fresh.presentation.visualMode = old.visualMode;
    fresh = withRegionsDirty(std::move(fresh), true);
    fresh.presentation.dpi = old.dpi;
    fresh.nextRegionNumber = s.nextRegionNumber;
    fresh.nextRecordingId = s.nextRecordingId;
    return {std::move(fresh), {responses::success()}};
}

StepResult setScene(AppState s, const steps::SetScene &scene) {
    Log::info(LogCategory::App, "Setting withAlignmentRegions to %1, sizeHint to %2 x %3, dpi to %4", [&] {
        return LogArgs{TextForm::boolean(scene.withAlignmentRegions), Format::integer(scene.sizeHint.width),
                       Format::integer(scene.sizeHint.height), Format::integer(scene.dpi)};
    });
    s.presentation.sizeHint = scene.sizeHint;
    s.status.pendingRedraws = {};
    s = withRegionsDirty(std::move(s), true);
    s.presentation.dpi = scene.dpi;
    s = withRegionsDirty(std::move(s), true);
    s.presentation.withAlignmentRegions = scene.withAlignmentRegions;
    s = withRegionsDirty(std::move(s), true);
    return {std::move(s), {}};
}

StepResult setPositions(AppState s, const std::vector<Position> &positions) {
    Log::info(LogCategory::App, "Setting centres to %1, timePerUnits to %2", [&] {
        return LogArgs{listText(positions, &Position::centre), listText(positions, &Position::timePerUnit)};
    });
    s.status.pendingRedraws = {};
    s = withRegionsDirty(std::move(s), true);
    // The panes in arrangement order: a recording with an alignment region
    // has its alignment pane first. Positions of alignment panes are skipped.
    struct Pane {
        bool alignment;
        int64_t recordingId;
    };
    std::vector<Pane> panes;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        if (r.alignmentRegion) panes.push_back({true, id});
        panes.push_back({false, id});
    });
    for (size_t i = 0; i < panes.size() && i < positions.size(); ++i) {
        if (panes[i].alignment) continue;
        Recording r = *lookup(s.recordings, panes[i].recordingId);
        r.position = positions[i];
        r.trackedLocation.reset();
        s.recordings = inserted(std::move(s.recordings), panes[i].recordingId, std::move(r));
    }
    if (!positions.empty()) s.presentation.defaultPosition = positions.front();
    return {std::move(s), {}};
}

StepResult setReferenceTuningFrequency(AppState s, double frequency) {
    Log::info(LogCategory::App, "Setting referenceTuningFrequency to %1",
              [&] { return LogArgs{Format::real(frequency)}; });
    s.presentation.referenceTuningFrequency = frequency;
    return {withRegionsDirty(std::move(s), true), {}};
}

StepResult setAlignmentReference(AppState s, const std::string &filename, AlignmentMethod method,
                                 const foundation::ClockFn &clock) {
    if (filename.empty()) {
        s = withoutAlignments(std::move(s));
        releaseReference(s);
        s.presentation.alignmentReference.reset();
        s.presentation.alignmentMethod = method;
        return {withRegionsDirty(std::move(s), true), {responses::success()}};
    }
    if (const auto &ref = s.presentation.alignmentReference) {
        Log::info(LogCategory::App,
                  "setAlignmentReference: updating filename from \"%1\" to \"%2\" and method from \"%3\" to \"%4\"",
                  [&] {
                      return LogArgs{ref->fileName, filename, alignmentMethodName(s.presentation.alignmentMethod),
                                     alignmentMethodName(method)};
                  });
        if (ref->fileName == filename && s.presentation.alignmentMethod == method) {
            Log::info(LogCategory::App, "setAlignmentReference: nothing to do");
            return {std::move(s), {responses::success()}};
        }
    }
    foundation::Result<std::shared_ptr<panes::RecordingAudio>> opened =
        panes::openReferenceAudio(filename, s.status.context->tempDir, clock);
    // The reference being replaced (or dropped after a failed open) is
    // closed now, so its decode cache does not stay until the session ends.
    releaseReference(s);
    s = withoutAlignments(std::move(s));
    s.presentation.alignmentMethod = method;
    Response response = responses::success();
    if (opened) {
        s.presentation.alignmentReference = AlignmentReference{filename, *opened};
    } else {
        s.presentation.alignmentReference.reset();
        response = responses::failure(opened.error());
    }
    return {withRegionsDirty(std::move(s), true), {std::move(response)}};
}

namespace {

// Sets or clears the tracked location of the recording with that public id;
// an unknown id is logged with `notFound` and changes nothing.
StepResult withTrackedLocation(AppState s, const std::string &recordingId,
                               const std::optional<TrackedLocation> &location, const char *notFound) {
    auto id = recordingIdByPublicId(s, recordingId);
    if (!id) {
        Log::warning(LogCategory::App, notFound, [&] { return LogArgs{recordingId}; });
        return {std::move(s), {}};
    }
    return {withTrackedLocationInRecording(std::move(s), *id, location), {}};
}

}  // namespace

StepResult setTrackedLocation(AppState s, const std::string &recordingId, const TrackedLocation &location) {
    return withTrackedLocation(std::move(s), recordingId, location, "setTrackedLocation: Recording %1 not found");
}

StepResult clearTrackedLocation(AppState s, const std::string &recordingId) {
    return withTrackedLocation(std::move(s), recordingId, std::nullopt, "clearTrackedLocation: Recording %1 not found");
}

StepResult setVisualMode(AppState s, VisualMode mode, const foundation::ClockFn &clock) {
    s.status.pendingRedraws = {};
    if (mode == s.presentation.visualMode) {
        Log::info(LogCategory::App, "Visual mode update called, but no change to mode");
        return {std::move(s), {}};
    }
    Log::info(LogCategory::App, "Visual mode changing from %1 to %2", [&] {
        return LogArgs{visualModeName(s.presentation.visualMode), visualModeName(mode)};
    });
    std::vector<Response> errors;
    // The hidden regions' files are brought within their budget before the
    // new mode's regions make theirs.
    s = withModeLeft(std::move(s), s.presentation.visualMode);
    s = withHiddenFilesInBudget(std::move(s), mode);
    s = createModeRegions(std::move(s), mode, clock, &errors);
    s.presentation.visualMode = mode;
    unshownWorkUnwanted(s);
    return {withRegionsDirty(std::move(s), true), {}, std::move(errors)};
}

StepResult setOverlayLevel(AppState s, OverlayLevel level) {
    s.status.pendingRedraws = {};
    if (level == s.presentation.overlayLevel) {
        Log::info(LogCategory::App, "Overlay level update called, but no change to level");
        return {std::move(s), {}};
    }
    Log::info(LogCategory::App, "Overlay level changing from %1 to %2", [&] {
        return LogArgs{overlayLevelName(s.presentation.overlayLevel), overlayLevelName(level)};
    });
    s.presentation.overlayLevel = level;
    return {withRegionsDirty(std::move(s), true), {}};
}

// The reference recording's tuning: a former reference's estimate is not sent.
StepResult emitEstimatedTuning(AppState s) {
    std::optional<double> tuning;
    if (const std::optional<int64_t> ref = referenceRecordingId(s))
        if (const Recording *r = s.recordings.find(*ref)) tuning = r->info.tuning;
    if (!tuning) {
        Log::warning(LogCategory::App, "Asked to emit estimated tuning frequency, but we have none?");
        return {std::move(s), {}};
    }
    Log::info(LogCategory::App, "Emitting estimated tuning frequency as %1",
              [&] { return LogArgs{Format::real(*tuning)}; });
    return {std::move(s), {responses::estimatedTuning(*tuning)}};
}

}  // namespace state
