#include "state/SourceRelease.h"

#include "analysis/AlignmentWork.h"
#include "audiofile/AudioSource.h"
#include "panes/FileAudio.h"
#include "state/StateOps.h"
#include "state/TempBudget.h"

#include <algorithm>
#include <vector>

namespace state {

namespace {

// The region kinds whose pane reads the analysis source rather than the
// file at its own rate (the tracked detail reads either: counted as one).
bool readsAnalysisSource(PaneKind kind) {
    switch (kind) {
    case PaneKind::CQSpectrogram:
    case PaneKind::PitchTrackBackground:
    case PaneKind::PitchTrack:
    case PaneKind::Vectrogram:
    case PaneKind::SpectrogramTrackedDetail:
    case PaneKind::ReassigningSpectrogram:
    case PaneKind::MelodicRangeSpectrogram: return true;
    default: return false;
    }
}

// The reference recording's own analyses: salient moments found, tuning
// estimated (the other recordings have neither).
bool referenceAnalysesDone(const RecordingInfo &i) {
    const bool tuned = i.tuning || std::holds_alternative<analysis::TuningEstimated>(i.tuningWork);
    return i.salientMoments && tuned;
}

// Every recording but the reference recording has made its alignment's
// features, which read its own source and the reference's.
bool alignmentsDoneWithSources(const AppState &s, std::optional<int64_t> reference) {
    bool done = true;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        done = done && (id == reference || analysis::alignmentSourcesRead(r.info.alignmentWork));
    });
    return done;
}

bool regionsReadIt(const AppState &s, const Recording &r) {
    return std::any_of(r.regions.begin(), r.regions.end(), [&](int64_t id) {
        const Region *g = s.regions.find(id);
        return g && readsAnalysisSource(g->kind());
    });
}

bool releaseOf(const std::shared_ptr<RecordingAudio> &audio) {
    const panes::FileAudio *file = panes::fileAudio(audio);
    return file && file->releaseAnalysisCache();
}

}  // namespace

bool analysisSourceUnread(const AppState &s, int64_t recordingId) {
    const Recording *r = s.recordings.find(recordingId);
    if (!r || regionsReadIt(s, *r)) return false;
    const std::optional<int64_t> reference = referenceRecordingId(s);
    if (reference != recordingId) return analysis::alignmentSourcesRead(r->info.alignmentWork);
    return referenceAnalysesDone(r->info) && alignmentsDoneWithSources(s, reference);
}

bool folderCrowded(const AppState &s) { return s.status.context->tempDir.ownBytes() >= hiddenFilesLimit(s) / 2; }

int64_t releaseUnreadAnalysisSources(const AppState &s) {
    std::vector<std::shared_ptr<RecordingAudio>> unread;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        if (analysisSourceUnread(s, id)) unread.push_back(r.info.audio);
    });
    if (unread.empty() || !folderCrowded(s)) return 0;
    return std::count_if(unread.begin(), unread.end(), releaseOf);
}

}  // namespace state
