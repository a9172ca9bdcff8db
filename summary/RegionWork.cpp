#include "summary/RegionWork.h"

#include <algorithm>
#include <limits>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"

namespace summary {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::Rounding;
using streams::RenderMode;
namespace Checked = foundation::Checked;
namespace Format = foundation::Format;
namespace Log = foundation::Log;

StatusCell towerStatusCell() { return std::make_shared<WorkStatus>(WorkStatus{0, Progress::notStarted()}); }
StatusCell columnStatusCell() { return std::make_shared<WorkStatus>(WorkStatus{0, Progress::unknown()}); }

namespace {

// budget / parts, rounded to the nearest nanosecond.
int64_t shareOf(int64_t budget, int64_t parts) {
    return foundation::Real::toInt64(double(budget) / double(parts), Rounding::Nearest);
}

// The base's progress at newPos: the part of the hinted length covered, at
// most 1; unknown without a hint or with a hint of no frames.
Progress baseProgress(const TowerWork &t, int64_t newPos) {
    if (!t.durationHint) return Progress::unknown();
    int64_t total = t.durationHint->toFrames(t.rate, Rounding::Ceiling);
    if (total <= 0) return Progress::unknown();
    return Progress::known(std::min(1.0, double(newPos) / double(total)));
}

// A level's span (DivFailure for 0).
int64_t spanOf(const TowerLevels &tower, int64_t level) {
    const int64_t span = tower.levelSpan(level);
    if (span == 0) throw foundation::DivFailure();
    return span;
}

// The summaries of `level` the step may ask for: `wanted`, but only those
// whose inputs the level below already holds whole. A level reads the one
// below in the complete mode, so asking beyond would compute the lower
// levels, down to the base, whatever the budget: the base alone advances
// under the clock, and each level follows it. Once the level below is at its
// end, everything is there to read: the level asks for what is left and one
// more (at least `wanted`), so that its read comes back final and short in
// this step.
int64_t countWithin(const TowerLevels &tower, int64_t level, int64_t wanted, bool belowAtEnd) {
    if (level == 0) return wanted;
    const int64_t span = spanOf(tower, level);
    const int64_t covered = Checked::mul(tower.fill(level - 1).position, tower.levelSpan(level - 1));
    const int64_t position = tower.fill(level).position;
    if (belowAtEnd) {
        const int64_t left = Checked::sub(covered / span + (covered % span != 0 ? 1 : 0), position);
        return std::max(wanted, Checked::add(left, 1));
    }
    return std::min(wanted, Checked::sub(covered / span, position));
}

// Reads `count` summaries of `level` from its fill position under `mode`
// and moves the fill on; whether the level reached the end of its data. A
// level with nothing to ask for reads nothing and is not at its end.
bool readOn(const TowerWork &t, int64_t level, int64_t count, const RenderMode &mode) {
    if (count < 1) return false;
    TowerLevels &tower = *t.tower;
    WorkRead r = tower.readLevel(level, tower.fill(level).position, mode, count);
    int64_t newPos = Checked::add(r.start, r.count);
    tower.setFill(level, WorkStatus{newPos, Progress::notStarted()});
    if (tower.levelSpan(level) == 1) *t.status = WorkStatus{newPos, baseProgress(t, newPos)};
    return r.complete && r.count < count;
}

// One own level's advance over a block, under its allowance.
bool advanceLevel(const TowerWork &t, int64_t level, int64_t block, int64_t allowance, bool belowAtEnd) {
    const int64_t span = spanOf(*t.tower, level);
    const int64_t count = countWithin(*t.tower, level, block < span ? 1 : block / span, belowAtEnd);
    return readOn(t, level, count, RenderMode::withBudget(allowance));
}

// An overview level brought up to the level below: every summary whose
// inputs that level holds, read in the complete mode (they are all there,
// so nothing below is computed).
bool followLevel(const TowerWork &t, int64_t level, bool belowAtEnd) {
    const int64_t all = belowAtEnd ? 1 : std::numeric_limits<int64_t>::max();
    return readOn(t, level, countWithin(*t.tower, level, all, belowAtEnd), RenderMode::complete());
}

}  // namespace

Progress workTower(const TowerWork &t, int64_t block, int64_t budget, const foundation::ClockFn &clock) {
    const int64_t own = t.tower->ownLevelCount();
    const int64_t share = own > 0 ? shareOf(budget, own) : budget;
    int64_t used = 0;
    bool allComplete = true;
    bool belowAtEnd = false;
    for (int64_t level = 0; level < own; ++level) {
        if (used > budget) {
            // Passed over for lack of time: not done, whatever the others say.
            allComplete = false;
            belowAtEnd = false;
            continue;
        }
        int64_t allowance = std::min(budget - used, share);
        int64_t t0 = clock();
        bool done = advanceLevel(t, level, block, allowance, belowAtEnd);
        used = Checked::add(used, Checked::sub(clock(), t0));
        allComplete = allComplete && done;
        belowAtEnd = done;
    }
    for (int64_t level = std::max<int64_t>(own, 1); level < t.tower->levelCount(); ++level) {
        belowAtEnd = followLevel(t, level, belowAtEnd);
        allComplete = allComplete && belowAtEnd;
    }
    if (allComplete) {
        Log::info(LogCategory::SummaryTower, "SummaryTower[%1].work: complete",
                  [&] { return LogArgs{Format::integer(t.id)}; });
        t.status->progress = Progress::complete();
    }
    return t.status->progress;
}

namespace RegionWork {

int64_t blockSizeFor(const TowerWork &t) {
    const int64_t base = t.columnar ? 128 : 32768;
    if (!t.durationHint) return base;
    int64_t frames = t.durationHint->toFrames(t.rate, Rounding::Ceiling);
    int64_t q = foundation::Real::toInt64(double(frames) / 1000.0, Rounding::Ceiling);
    return std::max(base, foundation::MathUtil::nextPowerOfTwo(q));
}

Progress tower(const TowerWork &t, int64_t budget, const foundation::ClockFn &clock) {
    if (t.status->progress.isComplete()) return Progress::complete();
    return workTower(t, blockSizeFor(t), budget, clock);
}

Progress waveform(const std::vector<TowerWork> &towers, int64_t budget, const foundation::ClockFn &clock) {
    const int64_t share = shareOf(budget, 3);
    int64_t used = 0;
    Progress result = Progress::complete();
    for (size_t i : {size_t(1), size_t(2), size_t(0)}) {
        if (i >= towers.size()) continue;
        const TowerWork &t = towers[i];
        if (used > budget) {
            result = lessAdvanced(t.status->progress, result);
            continue;
        }
        int64_t t0 = clock();
        Progress p = tower(t, std::min(share, budget - used), clock);
        used = Checked::add(used, Checked::sub(clock(), t0));
        result = lessAdvanced(p, result);
    }
    return result;
}

Progress columns(const ColumnWork &item, int64_t budget) {
    WorkStatus &cell = *item.status;
    if (cell.progress.isComplete()) return Progress::complete();
    WorkRead r = item.readToEnd(cell.position, RenderMode::withBudget(budget));
    int64_t newPos = Checked::add(r.start, r.count);
    cell = WorkStatus{newPos, r.complete ? Progress::complete() : Progress::unknown()};
    bool vectrogram = item.kind == ColumnWork::Kind::Vectrogram;
    Log::info(vectrogram ? LogCategory::Vectrogram : LogCategory::PitchPeak,
              vectrogram ? "Vectrogram.work: advanced by from %1 to %2, complete = %3"
                         : "PitchTrackRenderer.work: advanced by from %1 to %2, complete = %3",
              [&] { return LogArgs{Format::integer(r.start), Format::integer(newPos), r.complete ? "true" : "false"}; });
    return cell.progress;
}

}  // namespace RegionWork
}  // namespace summary
