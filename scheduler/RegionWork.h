// The idle work of one region: its summary towers or column source advanced
// within a budget.
#pragma once

#include "scheduler/Progress.h"
#include "state/AppState.h"
#include "streams/RenderMode.h"

#include <cstdint>

namespace scheduler {

// Advances one region's analysis for up to `budget` nanoseconds; the
// region's progress (panes/RegionWork.h says what each pane kind works on).
// The region is a value; its work is the one object it shares, advanced here.
Progress performRegionWorkFor(const state::Region &g, int64_t budget, const foundation::ClockFn &clock);

}  // namespace scheduler
