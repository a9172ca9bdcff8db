/*
 * Implements RegionWork's idle progress by visiting its pane variant. HasWork reports whether a
 * tower or column source of a worked kind is still incomplete, and Work advances that store within
 * a budget through summary::RegionWork. advance runs the prerequisite first and gives the analysis
 * only the budget left over. fail stops everything, running the end actions once; for a lack of
 * room it also swaps the pane for an empty one of the same kind.
 */
#include "panes/RegionWork.h"

#include "foundation/MathUtil.h"
#include "summary/RegionWork.h"

namespace panes {

namespace {

using summary::Progress;

// A missing status cell counts as incomplete, so a store that never reported still has work.
bool complete(const summary::StatusCell &cell) { return cell && cell->progress.isComplete(); }

// The tower kinds whose towers the idle work fills.
template <PaneKind K>
constexpr bool workedTower = K == PaneKind::CQSpectrogram || K == PaneKind::PitchTrackBackground ||
                             K == PaneKind::LogMagnitudeSpectrogram || K == PaneKind::Stereogram;

struct HasWork {
    bool operator()(const WaveformPane &p) const {
        for (const summary::TowerWork &t : p.towers)
            if (!complete(t.status)) return true;
        return false;
    }
    template <PaneKind K>
    bool operator()(const TowerPane<K> &p) const {
        return workedTower<K> && !complete(p.tower.status);
    }
    bool operator()(const PitchTrackPane &p) const { return !complete(p.columns.status); }
    bool operator()(const VectrogramPane &p) const { return !complete(p.columns.status); }
    template <class Other>
    bool operator()(const Other &) const {
        return false;
    }
};

struct Work {
    int64_t budget;
    const foundation::ClockFn &clock;

    Progress operator()(const WaveformPane &p) const { return summary::RegionWork::waveform(p.towers, budget, clock); }
    template <PaneKind K>
    Progress operator()(const TowerPane<K> &p) const {
        return workedTower<K> ? summary::RegionWork::tower(p.tower, budget, clock) : Progress::complete();
    }
    Progress operator()(const PitchTrackPane &p) const { return summary::RegionWork::columns(p.columns, budget); }
    Progress operator()(const VectrogramPane &p) const { return summary::RegionWork::columns(p.columns, budget); }
    template <class Other>
    Progress operator()(const Other &) const {
        return Progress::complete();
    }
};

}  // namespace

bool RegionWork::hasWork() const { return !failed_ && std::visit(HasWork{}, pane_); }

summary::Progress RegionWork::advance(int64_t budget, const foundation::ClockFn &clock) {
    if (failed_) return Progress::complete();
    if (first_) {
        const int64_t began = clock();
        // The prerequisite gets an absolute deadline, and Checked::add guards that sum. For
        // example, began 1000 and budget 500 give deadline 1500; if the prerequisite is not done
        // by then, the analysis counts as not started.
        if (!first_(foundation::Checked::add(began, budget), clock)) return Progress::notStarted();
        // Cleared once done, so later calls go straight to the analysis.
        first_ = nullptr;
        // Only the time left goes on: if the prerequisite used 400 of 500 ns, the analysis gets
        // 100; if none is left, it still counts as not started.
        budget = foundation::Checked::sub(budget, clock() - began);
        if (budget <= 0) return Progress::notStarted();
    }
    return std::visit(Work{budget, clock}, pane_);
}

void RegionWork::fail(std::optional<storage::NoRoom> noRoom) {
    failed_ = true;
    noRoom_ = std::move(noRoom);
    first_ = nullptr;
    // The list is cleared after running, so a second fail runs no end action twice.
    for (const auto &end : endWork_) end();
    endWork_.clear();
    // A work that waits for room draws nothing until it is made again, so
    // its pane goes now, and its stores give their files back: nothing of
    // it holds the disk while it waits.
    if (noRoom_) pane_ = std::visit([](const auto &p) { return Pane(std::decay_t<decltype(p)>{}); }, pane_);
}

}  // namespace panes
