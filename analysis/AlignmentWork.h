// The alignment work of one recording, as the idle handler's alignment phase
// calls it: makes the recording's aligner on first use (when there is a
// reference), advances it by one step within the budget left in the pass, and
// reports the recording's new alignment status with the step's progress.
//
//   AlignmentStep s = performAlignmentWork(inputs, status, 40);
//   status = s.status;   // none, aligning, aligned or failed
#pragma once

#include "analysis/Aligner.h"

#include <memory>
#include <optional>
#include <variant>

namespace analysis {

namespace Alignment {
struct None {};
struct Aligning {
    Aligner aligner;
};
// The result is shared by every state that holds the status: a two-hour
// recording's hop map is over a million entries, copied with no state.
struct Aligned {
    std::shared_ptr<const AlignedResult> result;
};
// Ended without a result; not retried until the reference or the method
// changes (or, after a lack of room, by the folder's rule of retries:
// state/RoomRetries.h). `failure`: the aligner's failure as it came (a
// store that could not be written); none when nothing could be aligned.
struct Failed {
    std::optional<foundation::Failed> failure;
};
}  // namespace Alignment

using AlignmentStatus = std::variant<Alignment::None, Alignment::Aligning, Alignment::Aligned, Alignment::Failed>;

// Aligned or failed: nothing more to do for the recording.
bool alignmentFinished(const AlignmentStatus &status);

// Whether the alignment is done with the analysis sources: its features are
// made (the warping reads only them) or it has finished. Not while no
// aligner is made: a reference set later starts one that reads them.
bool alignmentSourcesRead(const AlignmentStatus &status);

struct AlignmentInputs {
    int64_t recordingId = 0;
    streams::RandomAccess recording;                 // its analysis source
    // The reference's source and analyses, shared by every recording's
    // aligner; null without a reference.
    std::shared_ptr<SharedReference> reference;
    AlignmentMethod method = AlignmentMethod::TimewarpWithTuning;
    storage::TempBackingFileFn::Dir tempDir;
};

struct AlignmentStep {
    AlignmentStatus status;
    WorkStatus progress;
};

// One step for a recording whose status is none or aligning. Without a
// reference the status stays none (progress not started). Logs under "idle":
// "performAlignmentWork: advancing recording <id>", then "advanceAlignmentData:
// ..." lines ("no reference recording, can't align", "beginning alignment",
// "aligning is ongoing, continuing", "alignment progress = <progress>").
AlignmentStep performAlignmentWork(const AlignmentInputs &inputs, const AlignmentStatus &status, int64_t workMillis,
                                   const foundation::ClockFn &clock);

// "not-started", "unknown", "complete", "failed", or "known [<fraction>]".
std::string progressText(const WorkStatus &status);

}  // namespace analysis
