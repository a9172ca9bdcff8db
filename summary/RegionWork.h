// The background work of one region: its summary towers and column sources
// advanced within a time budget (nanoseconds of the clock), each read given
// the rest of its allowance as a with-budget render mode.
#pragma once

#include <cstdint>
#include <vector>

#include "streams/RenderMode.h"
#include "summary/Progress.h"
#include "summary/Work.h"

namespace summary {

// One step of a tower: every level, in ascending span, is asked for the
// summaries that cover `block` base frames from its fill position, under an
// even share of the budget; levels are passed over once the time used
// exceeds the budget. The base level's advance sets the status cell (a
// fraction of the duration hint in [0, 1] when there is a hint of more than
// 0 frames, else unknown); when every level came back final and short of
// its request, the tower is complete ("SummaryTower[<id>].work: complete").
// The budget is shared among the tower's own levels only: its overview
// levels (those above ownLevelCount) then read, in the complete mode and
// without the clock, every summary whose inputs the level below holds
// whole, and once that level is at its end, the rest; so they complete in
// the call in which the coarsest own level does, and the tower's progress
// and completion are those of its own levels.
// Returns the progress in the status cell.
Progress workTower(const TowerWork &t, int64_t block, int64_t budget, const foundation::ClockFn &clock);

namespace RegionWork {

// Base frames (base columns for a columnar tower) each level of the tower is
// asked to cover in one step: 32768 (128 when columnar), or a thousandth of
// the duration hint's frames rounded up to a power of two when that is more.
int64_t blockSizeFor(const TowerWork &t);

// A tower: complete stays complete; otherwise one workTower step.
Progress tower(const TowerWork &t, int64_t budget, const foundation::ClockFn &clock);

// The three towers of a waveform, worked second, third, first, each given
// the smaller of a third of the budget and what is left of it, while the
// time used does not exceed the budget. A tower passed over adds the
// progress of its status cell.
Progress waveform(const std::vector<TowerWork> &towers, int64_t budget, const foundation::ClockFn &clock);

// A column source read from its position to its end under the budget; logs
// "Vectrogram.work: ..." or "PitchTrackRenderer.work: ...".
Progress columns(const ColumnWork &item, int64_t budget);

}  // namespace RegionWork
}  // namespace summary
