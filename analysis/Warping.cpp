/*
 * Drives a band-limited warping run in time-budgeted steps and turns its finished path into an
 * alignment result. begin sets the hop time, score scale and tuning offset, and makes the shared
 * CostMatrix. Each advance call warps until its deadline. Once the run yields a FinishedRun, a
 * RunSummary is built and later steps go through finishing: the summary converts path entries to
 * hop-map times a stretch at a time, then the matrix's stretches are released, and only then is
 * the result handed back. summariseRun does the same conversion in a single call.
 */
#include "analysis/Warping.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

namespace Log = foundation::Log;
namespace Format = foundation::Format;
using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;

Warping Warping::begin(SharedColumns reference, SharedColumns aligning, double featureRate,
                       const WarpingParameters &parameters, double tuningOffsetSemis,
                       const storage::TempBackingFileFn::Dir &tempDir) {
    Warping w;
    w.hopTime_ = RealTime::fromFrames(featureRate, 1);
    if (w.hopTime_.ticks() <= 0) throw foundation::Fail("beginAlignment: feature rate gives no hop time");
    // The band width in hops is the search width divided by the hop time, dropping any remainder:
    // a width of 1000 ticks with a hop of 300 ticks gives 3 hops.
    const int64_t hops = parameters.searchWidth.ticks() / w.hopTime_.ticks();
    Log::info(LogCategory::Align, "beginAlignment: hopTime = %1, searchWidth = %2, searchWidthHops = %3", [&] {
        return LogArgs{Format::realText(w.hopTime_.toSeconds()), Format::realText(parameters.searchWidth.toSeconds()),
                       Format::integer(hops)};
    });
    Log::info(LogCategory::Align, "beginAlignment: have %1 features in reference and %2 in aligning",
              [&] { return LogArgs{Format::integer(reference->count()), Format::integer(aligning->count())}; });
    // With firstReal 2.0 the scale is 0.5, which halves the per-hop cost before score() takes its
    // log.
    w.scale_ = 1.0 / parameters.firstReal;
    w.tuningOffset_ = tuningOffsetSemis;
    w.run_ = std::make_shared<CostMatrix>(std::move(reference), std::move(aligning), hops,
                                          parameters.diagonalWeight, tempDir);
    return w;
}

Warping::Step Warping::advance(int64_t workMillis, const foundation::ClockFn &clock) {
    // The deadline is in clock nanoseconds: a workMillis of 50 adds 50,000,000 to the current
    // reading, through a checked multiplication.
    const int64_t deadline = clock() + foundation::Checked::mul(workMillis, foundation::Clock::nanosPerMilli);
    // A summary exists only once the run has finished, so later steps skip the warping and go on
    // with the summary and the release.
    if (summary_) return finishing(deadline, clock);
    std::optional<FinishedRun> finished;
    // A cost store failure leaves the matrix as it is, while a feature store failure also releases
    // it; both are logged and come back failed, carrying the failure.
    try {
        finished = run_->advance(deadline, clock);
    } catch (const CostStoreFailure &e) {
        logAlignmentFailure(e);
        return {WorkStatus::failed(), std::nullopt, foundation::failedOf(e)};
    } catch (const FeatureStoreFailure &e) {
        logAlignmentFailure(e);
        run_->release();
        return {WorkStatus::failed(), std::nullopt, foundation::failedOf(e)};
    }
    // The deadline came before the run finished, so the caller has to step again.
    if (!finished) return {WorkStatus::working(), std::nullopt, {}};
    Log::info(LogCategory::Align,
              "Warping computed %1 distances, kept the costs of %2 faces in %3 bytes and computed %4 "
              "distances again for the back-track",
              [&] {
                  return LogArgs{Format::integer(run_->computedCosts()), Format::integer(run_->checkpoints()),
                                 Format::integer(run_->storeBytes()), Format::integer(run_->recomputedCosts())};
              });
    // The summary takes the finished run by move and its constructor logs the total cost lines;
    // the hop map is then built in this same step if time remains.
    summary_.emplace(std::move(*finished), hopTime_, scale_, tuningOffset_);
    return finishing(deadline, clock);
}

// The hop map first, then the cost matrix's faces, lines and edges.
Warping::Step Warping::finishing(int64_t deadline, const foundation::ClockFn &clock) {
    // result_ is set once the summary completes, so a step that ran out of time while releasing
    // goes straight back to releasing.
    if (!result_) {
        if (!summary_->advance(deadline, clock)) return {WorkStatus::working(), std::nullopt, {}};
        result_ = summary_->take();
    }
    // The result is held back until every stretch has been given back, so complete is only
    // reported together with the memory released.
    if (!run_->releaseStretches(deadline, clock)) return {WorkStatus::working(), std::nullopt, {}};
    return {WorkStatus::complete(), std::move(result_), {}};
}

void logAlignmentFailure(const foundation::Fail &failure) {
    Log::messageByLevel(LogLevel::Error, LogCategory::Align, "%1", [&] { return LogArgs{failure.message()}; });
}

AlignedResult summariseRun(const FinishedRun &run, RealTime hopTime, double scale, double tuningOffsetSemis) {
    RunSummary summary(run, hopTime, scale, tuningOffsetSemis);
    // A deadline that is never reached, with a clock that always reads 0, makes advance convert
    // the whole path in one call.
    summary.advance(std::numeric_limits<int64_t>::max(), [] { return int64_t{0}; });
    return summary.take();
}

RunSummary::RunSummary(FinishedRun run, RealTime hopTime, double scale, double tuningOffsetSemis)
    : run_(std::move(run)), scale_(scale) {
    const auto hops = static_cast<int64_t>(run_.path.size());
    Log::info(LogCategory::Align, "Alignment calculated");
    Log::info(LogCategory::Align, "Total cost over %1 hops = %2 (average %3 / hop)", [&] {
        // An empty path divides by 1, so the average line shows the total instead of dividing by
        // zero.
        const float divisor = hops > 0 ? static_cast<float>(hops) : 1.0f;
        return LogArgs{Format::integer(hops), Format::real(run_.totalCost), Format::real(run_.totalCost / divisor)};
    });
    result_.tuningOffsetSemis = tuningOffsetSemis;
    result_.hopMap.hopTime = hopTime;
    result_.hopMap.entries.reserve(run_.path.size());
}

bool RunSummary::advance(int64_t deadline, const foundation::ClockFn &clock) {
    const int64_t hop = result_.hopMap.hopTime.ticks();
    // The clock is read once per stretch: a path of 40000 entries takes stretches of 16384, 16384
    // and 7232. A check before each stretch can stop the loop, and next_ keeps the position for
    // the next call.
    while (next_ < run_.path.size()) {
        if (clock() >= deadline) return false;
        const size_t end = std::min(run_.path.size(), next_ + stretch);
        for (; next_ < end; ++next_)
            result_.hopMap.entries.push_back(RealTime::fromTicks(foundation::Checked::mul(hop, run_.path[next_])));
    }
    score();
    return true;
}

void RunSummary::score() {
    const auto hops = static_cast<int64_t>(run_.path.size());
    if (hops == 0) return;  // nothing aligned: score 0.0
    const int64_t last = run_.path.back();
    // The divisor is the last reference column when that is at least 1 and below the hop count,
    // and otherwise the hop count: a 100-entry path ending at column 80 divides by 80, and one
    // ending at column 0 divides by 100.
    const int64_t n = last >= 1 ? std::min(hops, last) : hops;
    const double perHop = static_cast<double>(run_.totalCost) / static_cast<double>(n);
    Log::info(LogCategory::Align, "perHop = %1", [&] { return LogArgs{Format::real(perHop)}; });
    // A scaled per-hop cost of 1 scores 1.0 and 10 scores 0.0, with values outside clamped: 0.1
    // gives 2, clamped to 1, and 100 gives -1, clamped to 0. A NaN scores 0.0.
    const double s = 1.0 - std::log10(perHop * scale_);
    result_.score = std::isnan(s) ? 0.0 : std::clamp(s, 0.0, 1.0);
    // The hop map already holds the path's times, so the path is emptied to free its memory.
    run_.path = {};
}

}  // namespace analysis
