// The warping stage of an alignment: begins the band-limited warping of the
// reference's feature columns (X) against the aligning recording's (Y),
// advances it within a time budget per step, and turns the finished run into
// the alignment result (match score and hop map).
//
// A cost store failure (a full disk), or a failed read of the feature
// columns' store, ends the alignment, not the process: the step logs it as an
// ERROR line under "align", releases the store and reports the status failed.
#pragma once

#include "analysis/ConstrainedDTW.h"
#include "analysis/WorkStatus.h"
#include "foundation/RealTime.h"
#include "foundation/Result.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace analysis {

using foundation::RealTime;

// Entry y: the time of the reference column matched to column y of the
// aligning recording.
struct HopMap {
    RealTime hopTime;
    std::vector<RealTime> entries;
};

struct AlignedResult {
    double score = 0.0;  // 0.0 .. 1.0
    HopMap hopMap;
    double tuningOffsetSemis = 0.0;  // the aligning recording's tuning difference (0.0 without tuning)
};

struct WarpingParameters {
    RealTime searchWidth;
    float diagonalWeight = 1.0f;
    double firstReal = 1.0;  // the score scale is its inverse
};

// summariseRun a stretch of the path at a time: a two-hour path is over a
// million entries. The result is the same as summariseRun's.
//
//   RunSummary s(std::move(run), hopTime, scale, 0.0);
//   while (!s.advance(deadline, clock)) ...;   // then s.take()
class RunSummary {
public:
    // Logs "Alignment calculated" and the total cost line.
    RunSummary(FinishedRun run, RealTime hopTime, double scale, double tuningOffsetSemis);
    // Converts path entries while the clock reads before the deadline (read
    // every `stretch` entries); true once the result is complete (the
    // perHop line is logged then).
    bool advance(int64_t deadline, const foundation::ClockFn &clock);
    AlignedResult take() { return std::move(result_); }

    static constexpr size_t stretch = 16384;

private:
    void score();

    FinishedRun run_;
    double scale_;
    size_t next_ = 0;
    AlignedResult result_;
};

class Warping {
public:
    // Logs the begin lines (category "align"), makes the cost store and the
    // first face. Raises CostStoreFailure when the store cannot be made.
    static Warping begin(SharedColumns reference, SharedColumns aligning, double featureRate,
                         const WarpingParameters &parameters, double tuningOffsetSemis,
                         const storage::TempBackingFileFn::Dir &tempDir);

    RealTime hopTime() const { return hopTime_; }
    double scoreScale() const { return scale_; }
    const CostMatrix &run() const { return *run_; }

    struct Step {
        WorkStatus status;
        std::optional<AlignedResult> result;  // when complete
        std::optional<foundation::Failed> failure;  // when failed: the failure as it came
    };
    // Warps until workMillis have passed (clock in nanoseconds); complete with
    // the result once the run has finished, failed after a cost store failure.
    // After the run has finished, later steps build the hop map and give
    // back the cost matrix's memory, each within its budget.
    Step advance(int64_t workMillis, const foundation::ClockFn &clock);

private:
    Step finishing(int64_t deadline, const foundation::ClockFn &clock);

    RealTime hopTime_;
    double scale_ = 1.0;
    double tuningOffset_ = 0.0;
    std::shared_ptr<CostMatrix> run_;
    std::optional<RunSummary> summary_;    // once the run has finished
    std::optional<AlignedResult> result_;  // once the summary is complete
};

// The ERROR line of an alignment that a failure of its cost store or of its
// feature columns' store ended.
void logAlignmentFailure(const foundation::Fail &failure);

// The result of a finished run: hop map entry y = hopTime x path[y]; the score
// 1 - log10(perHop x scale) clamped to 0 .. 1. An empty run scores 0.0 with an
// empty hop map.
AlignedResult summariseRun(const FinishedRun &run, RealTime hopTime, double scale, double tuningOffsetSemis);
}  // namespace analysis
