/*
 * Advances a region's shared work object within the budget and returns its progress.
 */
#include "scheduler/RegionWork.h"

#include "panes/RegionWork.h"

namespace scheduler {

Progress performRegionWorkFor(const state::Region &g, int64_t budget, const foundation::ClockFn &clock) {
    return g.work->advance(budget, clock);
}

}  // namespace scheduler
