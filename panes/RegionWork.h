// A region's work: its pane (panes/Pane.h) with the analysis that fills it,
// the failed flag and the actions that end the analysis. It is the one part
// of a region that changes in place: the regions of the application state
// are values, copied by every step, and all copies of a region share its one
// work object. Only the idle work advances it, through a non-const handle:
// `advance` fills the pane's towers or column source within a budget, and
// `fail` ends the analysis after a failure. The drawing
// (panes/RegionRendering.h) reads it through a const one.
//
// Which kinds have idle work: the Waveform's three towers, the one tower of
// the CQ Spectrogram, Pitch Track Background, Log Magnitude Spectrogram and
// Stereogram, the column source of the Pitch Track and Vectrogram. Every
// other kind (the Melodic Range and Reassigning towers fill from their
// drawings' reads) has none, and neither has work that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "panes/Pane.h"
#include "storage/Room.h"
#include "streams/RenderMode.h"
#include "summary/Progress.h"

namespace panes {

// Actions that let a producer go (a column stream with its reader,
// transforms and buffers) and keep what it stored, which the pane still
// draws.
using EndWork = std::vector<std::function<void()>>;

// Work that must be done before a region's analysis can start, such as a
// build shared with other regions: advanced until the deadline (a clock
// time), true once done.
using Prerequisite = std::function<bool(int64_t deadline, const foundation::ClockFn &clock)>;

class RegionWork {
public:
    RegionWork() = default;
    explicit RegionWork(Pane pane, EndWork endWork = {}, Prerequisite first = {})
        : pane_(std::move(pane)), endWork_(std::move(endWork)), first_(std::move(first)) {}
    RegionWork(const RegionWork &) = delete;
    RegionWork &operator=(const RegionWork &) = delete;

    PaneKind kind() const { return kindOf(pane_); }
    // What the drawing reads.
    const Pane &pane() const { return pane_; }
    // Set once the work has failed: there is no more work, and the pane is
    // final as it stands, drawn from what is stored without computing
    // anything.
    bool failed() const { return failed_; }
    // The end actions not run yet.
    size_t endActions() const { return endWork_.size(); }

    // Whether there is idle work that is not complete yet.
    bool hasWork() const;

    // Advances the analysis for up to `budget` nanoseconds; its progress
    // (complete for a kind without idle work, or once failed). The
    // prerequisite comes first: until it is done the analysis has not
    // started, and the budget it leaves goes to the analysis.
    summary::Progress advance(int64_t budget, const foundation::ClockFn &clock);

    // Ends the analysis for good after a failure: marks the work failed and
    // runs the end actions once. A failure for lack of room keeps its record
    // (`waitsForRoom`): the work waits to be done again, by a new work of the
    // same region, once the folder's rule says so and the pane is shown; its
    // pane is let go at once (an empty one of the same kind stays), so that
    // what it stored leaves the disk while it waits.
    void fail(std::optional<storage::NoRoom> noRoom = std::nullopt);
    // The record of the failure for lack of room the work waits with; none
    // for any other work.
    const storage::NoRoom *waitsForRoom() const { return failed_ && noRoom_ ? &*noRoom_ : nullptr; }

    // The new work of a region whose work waited for room, made as its round
    // opened, keeps that record (`went`, storage/Room.h) until it has
    // succeeded: its idle work done and the region drawn complete (a drawing
    // complete while the work goes on draws only the part it shows). A
    // failure before that is the next of its streak.
    void goesAgainAfter(storage::NoRoom record) { noRoom_ = std::move(record); }
    void drawnComplete() {
        if (!hasWork() && !failed_) noRoom_.reset();
    }
    // The record it waits with or went again with, for its next failure.
    const storage::NoRoom *lackOfRoom() const { return noRoom_ ? &*noRoom_ : nullptr; }

private:
    Pane pane_;
    bool failed_ = false;
    std::optional<storage::NoRoom> noRoom_;
    EndWork endWork_;
    Prerequisite first_;  // until done
};

}  // namespace panes
