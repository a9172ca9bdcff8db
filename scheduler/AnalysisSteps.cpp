/*
 * Carries out the per-recording analysis steps on the application state. Each pending test looks
 * the recording up and checks its result and work fields; each step applies one bounded unit of
 * work through withRecording, which then gives back the decode caches of analysis sources left
 * unread. Analysis audio comes only from file audio, as mono 24 kHz frames. The reference's shared
 * analyses are built lazily into the state's alignment reference by sharedReference, then read by
 * the reference recording's tuning and by every alignment.
 */
#include "scheduler/AnalysisSteps.h"

#include "analysis/Aligner.h"
#include "analysis/AlignmentWork.h"
#include "analysis/Salient.h"
#include "analysis/Tuning.h"
#include "panes/FileAudio.h"
#include "state/SourceRelease.h"
#include "state/StateOps.h"

namespace scheduler::AnalysisSteps {

using namespace state;

namespace {

std::optional<streams::RandomAccess> analysisSource(const std::shared_ptr<RecordingAudio> &audio) {
    // Only file audio has an analysis source; other audio gets none, which each step treats as
    // finished without a result.
    if (const panes::FileAudio *file = panes::fileAudio(audio)) return file->framesMono24kHz();
    return std::nullopt;
}

// The recording changed by one step of its analyses; the analysis sources
// the step left without a reader give their decode caches back.
template <class Change>
AppState withRecording(AppState s, int64_t recordingId, Change change) {
    s = withRecordingChanged(std::move(s), recordingId, std::move(change));
    releaseUnreadAnalysisSources(s);
    return s;
}

// False for a recording not in the state, so an absent id is never pending.
bool holds(const std::optional<Recording> &r, bool (*test)(const RecordingInfo &)) { return r && test(r->info); }

// The source the reference's analyses read: the analysis source of the
// recording loaded from the reference's file when there is one (the same
// file, already decoded or being decoded for the recording's own analyses,
// so that it is resampled once rather than twice), otherwise the
// reference's own.
std::optional<streams::RandomAccess> referenceAnalysisSource(const AppState &s) {
    if (const std::optional<int64_t> id = referenceRecordingId(s))
        if (const std::optional<Recording> r = lookup(s.recordings, *id))
            if (auto source = analysisSource(r->info.audio)) return source;
    // Reached only through sharedReference, which has already returned when no reference is set.
    return analysisSource(s.presentation.alignmentReference->audio);
}

// The reference's shared analyses, made on first use and kept with the
// reference; null without a reference or without its analysis source.
std::shared_ptr<analysis::SharedReference> sharedReference(AppState &s) {
    std::optional<AlignmentReference> &ref = s.presentation.alignmentReference;
    if (!ref) return nullptr;
    // Built once and stored in the reference, so later calls and later passes get the same object;
    // when there is no source nothing is stored and the next call tries again.
    if (!ref->analyses) {
        const auto source = referenceAnalysisSource(s);
        if (!source) return nullptr;
        ref->analyses = std::make_shared<analysis::SharedReference>(*source, s.status.context->kernels);
    }
    return ref->analyses;
}

}  // namespace

bool salientPending(const AppState &s, int64_t recordingId) {
    // Pending until salientMoments is set, even to an empty list.
    return holds(lookup(s.recordings, recordingId), [](const RecordingInfo &i) { return !i.salientMoments; });
}

bool tuningPending(const AppState &s, int64_t recordingId) {
    return holds(lookup(s.recordings, recordingId), [](const RecordingInfo &i) {
        // A TuningEstimated work with no tuning value, as the no-source case leaves it, also ends
        // pending.
        return !i.tuning && !std::holds_alternative<analysis::TuningEstimated>(i.tuningWork);
    });
}

bool alignmentPending(const AppState &s, int64_t recordingId) {
    return holds(lookup(s.recordings, recordingId), [](const RecordingInfo &i) {
        // Work that alignmentFinished accepts ends pending even when no alignment result was set.
        return !i.alignment && !analysis::alignmentFinished(i.alignmentWork);
    });
}

AppState salientStep(AppState s, int64_t recordingId, int64_t budgetMillis, const foundation::ClockFn &clock) {
    return withRecording(std::move(s), recordingId, [&](Recording &r) {
        const auto source = analysisSource(r.info.audio);
        if (!source) {
            // Without a source, an empty list of moments marks the work done.
            r.info.salientMoments = std::vector<SalientMoment>{};
            return;
        }
        r.info.salientWork =
            analysis::performSalientMomentWork(recordingId, *source, r.info.salientWork, budgetMillis, clock);
        // Moments are copied out only once the work reaches SalientExtracted.
        if (const auto *done = std::get_if<analysis::SalientExtracted>(&r.info.salientWork))
            r.info.salientMoments = done->moments;
    });
}

AppState tuningStep(AppState s, int64_t recordingId, int64_t budgetMillis, const foundation::ClockFn &clock) {
    // The reference recording's histogram is the one its aligners read.
    const auto shared = referenceRecordingId(s) == recordingId ? sharedReference(s) : nullptr;
    // Read before s is moved into withRecording, after which the lambda cannot reach the state.
    const std::shared_ptr<constantq::KernelCache> kernels = s.status.context->kernels;
    return withRecording(std::move(s), recordingId, [&](Recording &r) {
        const auto source = analysisSource(r.info.audio);
        if (!source) {
            // Without a source, an estimate of 0.0 ends the work while tuning stays unset.
            r.info.tuningWork = analysis::TuningEstimated{0.0};
            return;
        }
        // Only the reference recording, when starting fresh, accumulates into the shared
        // reference's tuning histogram instead of a new one.
        if (shared && std::holds_alternative<analysis::TuningNotStarted>(r.info.tuningWork))
            r.info.tuningWork = analysis::TuningAccumulating{shared->tuning(), std::nullopt};
        r.info.tuningWork = analysis::performTuningWork(
            recordingId, *source, r.info.tuningWork, budgetMillis,
            [&kernels](const streams::RandomAccess &rows) { return analysis::constantQTuningRows(rows, kernels); },
            clock);
        if (const auto *done = std::get_if<analysis::TuningEstimated>(&r.info.tuningWork))
            r.info.tuning = done->frequency;
    });
}

std::pair<AppState, bool> alignmentStep(AppState s, int64_t recordingId, int64_t budgetMillis,
                                        const foundation::ClockFn &clock) {
    bool finished = false;
    const Presentation &p = s.presentation;
    // Taken before s is moved: sharedReference may create and store the analyses in s, and p
    // refers into s, so everything the lambda needs from the presentation is copied out here.
    const std::shared_ptr<analysis::SharedReference> reference = sharedReference(s);
    const bool haveReference = p.alignmentReference.has_value();
    const AlignmentMethod method = p.alignmentMethod;
    const auto tempDir = s.status.context->tempDir;
    s = withRecording(std::move(s), recordingId, [&](Recording &r) {
        const auto source = analysisSource(r.info.audio);
        // No source, or a set reference whose shared analyses could not be made, fails the
        // alignment at once and reports it finished.
        if (!source || (haveReference && !reference)) {
            r.info.alignmentWork = analysis::Alignment::Failed{};
            finished = true;
            return;
        }
        const analysis::AlignmentInputs inputs{recordingId, *source, reference, method, tempDir};
        r.info.alignmentWork = analysis::performAlignmentWork(inputs, r.info.alignmentWork, budgetMillis, clock).status;
        if (const auto *done = std::get_if<analysis::Alignment::Aligned>(&r.info.alignmentWork)) {
            const analysis::AlignedResult &a = *done->result;
            // The state's map is the result's own entries.
            const foundation::SharedVector<RealTime> entries(done->result, &a.hopMap.entries);
            r.info.alignment = AlignmentResult{a.hopMap.hopTime, entries, a.score, a.tuningOffsetSemis};
        }
        // finished is alignmentFinished of the work after this step, which the alignment phase
        // uses to decide whether the regions are rebuilt.
        finished = analysis::alignmentFinished(r.info.alignmentWork);
    });
    return {std::move(s), finished};
}

}  // namespace scheduler::AnalysisSteps
