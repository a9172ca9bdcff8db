/*
 * Moves one recording's alignment status forward by one aligner step. A status that already holds
 * an aligner reuses it, a fresh one makes an aligner when a reference exists, and the stepped
 * aligner's state is mapped back onto aligning, aligned or failed.
 */
#include "analysis/AlignmentWork.h"

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

namespace analysis {

namespace Log = foundation::Log;
namespace Format = foundation::Format;
using foundation::LogArgs;
using foundation::LogCategory;

namespace {

void logData(const std::string &text) {
    Log::info(LogCategory::Idle, "advanceAlignmentData: %1", [&] { return LogArgs{text}; });
}

}  // namespace

bool alignmentFinished(const AlignmentStatus &status) {
    return std::holds_alternative<Alignment::Aligned>(status) || std::holds_alternative<Alignment::Failed>(status);
}

// True from CalculatingAlignment on, since the warping then reads only stored features; None has
// no aligner and so reports false.
bool alignmentSourcesRead(const AlignmentStatus &status) {
    if (alignmentFinished(status)) return true;
    const auto *aligning = std::get_if<Alignment::Aligning>(&status);
    if (!aligning) return false;
    const AlignerStateValue &state = aligning->aligner.state;
    return std::holds_alternative<AlignerState::CalculatingAlignment>(state) ||
           std::holds_alternative<AlignerState::Aligned>(state) || std::holds_alternative<AlignerState::Failed>(state);
}

std::string progressText(const WorkStatus &status) {
    switch (status.kind) {
    case WorkStatus::Kind::NotStarted: return "not-started";
    case WorkStatus::Kind::Complete: return "complete";
    case WorkStatus::Kind::Failed: return "failed";
    case WorkStatus::Kind::Working: break;
    }
    // Only a working status reaches here; without a fraction it prints unknown.
    if (!status.fraction) return "unknown";
    return "known [" + Format::realText(*status.fraction) + "]";
}

AlignmentStep performAlignmentWork(const AlignmentInputs &inputs, const AlignmentStatus &status, int64_t workMillis,
                                   const foundation::ClockFn &clock) {
    Log::info(LogCategory::Idle, "performAlignmentWork: advancing recording %1",
              [&] { return LogArgs{Format::integer(inputs.recordingId)}; });
    // Finished statuses must not reach here: calling with one is an internal error, not a no-op.
    if (alignmentFinished(status))
        throw foundation::Fail("Internal error: performAlignmentWork called for a recording that is done");
    std::optional<Aligner> aligner;
    if (const auto *aligning = std::get_if<Alignment::Aligning>(&status)) {
        aligner = aligning->aligner;
    } else if (!inputs.reference) {
        logData("no reference recording, can't align");
        return {status, WorkStatus::notStarted()};
    } else {
        logData("beginning alignment");
        aligner = Aligner::make(inputs.recording, inputs.reference, inputs.method, inputs.tempDir);
    }
    // Also logged on the first step, right after "beginning alignment".
    logData("aligning is ongoing, continuing");
    auto [next, progress] = advanceAligner(*aligner, workMillis, clock);
    Log::info(LogCategory::Idle, "advanceAlignmentData: alignment progress = %1",
              [&p = progress] { return LogArgs{progressText(p)}; });
    // The finished aligner is dropped here: its result moves out of it.
    if (auto *aligned = std::get_if<AlignerState::Aligned>(&next.state))
        return {Alignment::Aligned{std::make_shared<const AlignedResult>(std::move(aligned->result))}, progress};
    // The aligner's failure is always set here, so this Alignment::Failed never has an empty
    // failure.
    if (const auto *failed = std::get_if<AlignerState::Failed>(&next.state))
        return {Alignment::Failed{failed->failure}, progress};
    // Otherwise the stepped aligner, whose shared parts hold the progress just made, becomes the
    // next status.
    return {Alignment::Aligning{std::move(next)}, progress};
}

}  // namespace analysis
