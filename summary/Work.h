// The handles by which a region holds its background work: the status cell
// of one work item, a summary tower held for idle work (TowerWork), and a
// column source worked to its end (ColumnWork).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RealTime.h"
#include "streams/RenderMode.h"
#include "summary/Progress.h"

namespace summary {

using foundation::RealTime;

// The record of one work item: the index, in the item's own columns or
// frames, up to which work has been done, and its progress.
struct WorkStatus {
    int64_t position = 0;
    Progress progress = Progress::notStarted();

    friend bool operator==(const WorkStatus &, const WorkStatus &) = default;
};

// A work item's status cell: shared by whoever holds the item; the work
// steps replace its record.
using StatusCell = std::shared_ptr<WorkStatus>;

// A tower's cell starts {0, not started}; a column item's {0, unknown}.
StatusCell towerStatusCell();
StatusCell columnStatusCell();

// What a work step learns from one read: the first index returned, how many
// indices were returned from there, and whether that answer is final.
struct WorkRead {
    int64_t start = 0;
    int64_t count = 0;
    bool complete = false;
};

// The levels of a summary tower as the work step sees them, whatever their
// summaries are: each level's span, a read of it that keeps only the
// counts, and the level's fill record (its position: summaries made so far).
class TowerLevels {
public:
    virtual ~TowerLevels() = default;

    virtual const std::string &name() const = 0;
    virtual int64_t levelCount() const = 0;
    // The levels the work step shares its budget among, from the first: all
    // but the overview levels above them, which only follow the coarsest of
    // them (summary/RegionWork.h).
    virtual int64_t ownLevelCount() const { return levelCount(); }
    virtual int64_t levelSpan(int64_t level) const = 0;
    virtual WorkRead readLevel(int64_t level, int64_t start, const streams::RenderMode &mode, int64_t count) = 0;

    const WorkStatus &fill(int64_t level) const { return fills_.at(static_cast<size_t>(level)); }
    void setFill(int64_t level, WorkStatus s) { fills_.at(static_cast<size_t>(level)) = s; }

protected:
    // One fill record per level, {0, not started}, once the levels are made.
    void resetFills(int64_t levels) { fills_.assign(static_cast<size_t>(levels), WorkStatus{}); }

private:
    std::vector<WorkStatus> fills_;
};

// A renderer's handle on one tower for idle work: the rate of the tower's
// base source, the tower's number (for log lines), whether the base is a
// column source, the tower, its status cell and the expected duration of
// the base, when known.
struct TowerWork {
    double rate = 0.0;
    int64_t id = 0;
    bool columnar = false;
    std::shared_ptr<TowerLevels> tower;
    StatusCell status = towerStatusCell();
    std::optional<RealTime> durationHint;
};

// A renderer's column source worked to its end in the background (the
// pitch track's and the vectrogram's): the read from a position to the end
// of the source under a render mode, and the item's status cell.
struct ColumnWork {
    enum class Kind { PitchTrack, Vectrogram };
    Kind kind = Kind::Vectrogram;
    std::function<WorkRead(int64_t start, const streams::RenderMode &mode)> readToEnd;
    StatusCell status = columnStatusCell();
};

}  // namespace summary
