// Reading the columns of a pane from a tower of column summaries: the level
// whose span suits the pane's resolution, the range of its columns that
// covers a time range, and the read of that range within a render mode.
//
// A pane is read whole, or (under a budget or deadline while the tower's
// work has not reached the pane's end) in three parts at one level, tiled by
// column index: the middle [iM, iR) first with the whole budget, then the
// left [i0, iM) and the right [iR, iE), each with half of what is left.
//
//   ColumnTower<ComponentMatrix> tower{chooser, {start, rate}, status};
//   auto cols = readPaneColumns(tower, ColumnPane::of(t, d, width, mode), ColumnFill::Pad);
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "foundation/Matrix.h"
#include "foundation/Real.h"
#include "foundation/RealTime.h"
#include "streams/RandomAccess.h"
#include "streams/RenderMode.h"
#include "summary/Work.h"

namespace render {

using foundation::RealTime;

// When base column 0 starts and how many base columns a second holds.
struct ColumnTiming {
    RealTime start;
    double rate = 0.0;
};

// One level of a column tower: base columns per summary column, its source,
// and whether it is the tower's coarsest level.
template <class Data>
struct ColumnLevel {
    int64_t span = 1;
    streams::BasicColumnSource<Data> source;
    bool coarsest = false;
};

// The level with the largest span not above the requested span; fails when
// there is none (the tower's own failure).
template <class Data>
using ColumnLevelChooser = std::function<ColumnLevel<Data>(int64_t requestedSpan)>;

// The level a pane is read from, and how many of its columns one drawn
// column stands for. Below five times the coarsest level's span every
// column is drawn (stride 1): the level rule alone bounds the read, a drawn
// column standing for fewer than five of the level's. Past it (a tower
// without levels that coarse; the column towers have them up to the longest
// zoom) the drawn columns are of span stride x level span, stride =
// requested span div level span, and each shows the first level column of
// its stretch: a read then returns about 2p columns and reads one level
// column for each, however long the pane.
template <class Data>
struct PaneLevel {
    ColumnLevel<Data> level;
    int64_t stride = 1;

    int64_t span() const { return foundation::Checked::mul(level.span, stride); }
};

// The most level columns (requested span div level span) a drawn column
// may stand for before the coarsest level is read at a stride.
inline constexpr int64_t unstridedColumns = 4;

// The level for a requested span and its stride (above).
template <class Data>
PaneLevel<Data> paneLevel(const ColumnLevelChooser<Data> &levelForSpan, int64_t requestedSpan) {
    PaneLevel<Data> out{levelForSpan(requestedSpan), 1};
    if (out.level.coarsest && out.level.span > 0 && requestedSpan / out.level.span > unstridedColumns)
        out.stride = requestedSpan / out.level.span;
    return out;
}

// A tower as a pane reads it: its levels, the timing of its base columns
// and, when the tower is worked in the background, its status cell.
template <class Data>
struct ColumnTower {
    ColumnLevelChooser<Data> levelForSpan;
    ColumnTiming timing;
    summary::StatusCell status;  // may be null: the pane is then read whole only
};

// The values a pane is read with: its start t, the duration d it shows, the
// duration m of its middle part, its resolution p (a whole read returns
// about 2p columns) and the render mode.
struct ColumnPane {
    RealTime start, duration, middle;
    double resolution = 1.0;
    streams::RenderMode mode = streams::RenderMode::complete();
    foundation::Rounding rounding = foundation::Rounding::Nearest;  // of the requested span

    // The middle part tiles the pane: m = d - 2 (d quot 4).
    static ColumnPane of(RealTime start, RealTime duration, double resolution, const streams::RenderMode &mode);
    RealTime quarter() const;  // d quot 4
};

// Whether the columns a level did not return are made up with zero columns
// (component points: the request is always covered) or left out (images:
// the matrix holds the columns returned).
enum class ColumnFill { Pad, None };

// The summary columns that cover a time range at one level.
struct SummaryRange {
    int64_t span = 1;
    int64_t first = 0;  // i0
    int64_t count = 0;
};

// The requested span of a range of nf base columns read at resolution r:
// nf / 2r rounded as asked, at least 1 (OverflowFailure beyond 64 bits,
// DomainFailure for NaN).
int64_t requestedSpan(int64_t frameCount, double resolution, foundation::Rounding rounding);

// The base column of time t, rounded as asked (the range failure when
// t - start leaves the time range).
int64_t baseColumnOf(const ColumnTiming &timing, RealTime t, foundation::Rounding rounding);

// Summary columns of `span` covering the base columns [f0, f0 + nf): from
// f0 div span to the one holding the last frame (overflow-checked;
// DivFailure for a zero span).
SummaryRange coveringRange(int64_t span, int64_t firstFrame, int64_t frameCount);

// The time of summary column i of a level of `span`, and its duration.
RealTime summaryColumnTime(const ColumnTiming &timing, int64_t span, int64_t column);
RealTime summaryColumnDuration(const ColumnTiming &timing, int64_t span);

// A budget becomes a deadline counted from now; other modes stay.
streams::RenderMode asDeadline(const streams::RenderMode &mode, const foundation::ClockFn &clock);

// What a pane (or one part of it) read: the time of its first column, the
// duration of one column, the columns (a two-dimensional matrix, one matrix
// column per summary column) and whether the read was complete.
template <class Data>
struct PaneColumns {
    RealTime firstTime;
    RealTime columnDuration;
    Data columns;
    bool complete = true;
};

namespace columnsdetail {

// `count` zero columns of `height` rows in `order`.
template <class T>
foundation::Matrix<T> zeroColumns(foundation::StorageOrder order, int64_t height, int64_t count) {
    using M = foundation::Matrix<T>;
    return M::constant(order, M::dims2(order, height, count), T{});
}

// The columns of a level read, as the request [first, first + count) asks:
// returned as they are when they match; else padded with zero columns before
// and after. The result's first index is `first`.
template <class T>
foundation::Matrix<T> fitted(const streams::BasicReadResult<foundation::Matrix<T>> &r, int64_t first, int64_t count,
                             int64_t height) {
    using M = foundation::Matrix<T>;
    if (r.count > 0 && r.data.dims().size() != 2) throw typename M::Inconsistency();
    const int64_t end = foundation::Checked::add(first, count);
    const int64_t rEnd = foundation::Checked::add(r.start, r.count);
    const foundation::StorageOrder order = r.data.order;
    if (r.start == first && r.count == count) return r.data;
    if (r.count < 1 || r.start >= end || first >= rEnd) return zeroColumns<T>(order, height, count);
    std::vector<M> pieces;
    if (r.start > first) pieces.push_back(zeroColumns<T>(order, height, r.start - first));
    const int64_t from = std::max(first, r.start), to = std::min(end, rEnd);
    pieces.push_back(M::columnRange(from - r.start, to - from, r.data));
    if (end > rEnd) pieces.push_back(zeroColumns<T>(order, height, end - rEnd));
    return pieces.size() == 1 ? pieces.front() : M::concatColumns(pieces);
}

}  // namespace columnsdetail

// One part read: the summary columns [first, first + count) of the level,
// under the mode (a budget turned into a deadline), fitted to the request.
// `returned` receives the indices the level gave: [start, start + count).
template <class T>
struct PartRead {
    foundation::Matrix<T> columns;  // exactly `count` columns from `first`
    int64_t returnedStart = 0, returnedCount = 0;
    bool complete = true;
};

namespace columnsdetail {

// Columns [first, first + count) of a level of stride k > 1: drawn column i
// is level column i x k, read alone, or a zero column where the level has
// none. The reads share one deadline; the part is complete when all were.
template <class T>
PartRead<T> readStrided(const PaneLevel<foundation::Matrix<T>> &l, int64_t first, int64_t count,
                        const streams::RenderMode &mode, const foundation::ClockFn &clock) {
    using M = foundation::Matrix<T>;
    const streams::RenderMode once = asDeadline(mode, clock);
    const int64_t height = l.level.source.height;
    std::vector<T> flat(static_cast<size_t>(foundation::Checked::mul(std::max<int64_t>(count, 0), height)), T{});
    PartRead<T> out;
    int64_t lo = 0, hi = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t at = foundation::Checked::mul(foundation::Checked::add(first, i), l.stride);
        const auto r = l.level.source.read(at, once, 1);
        out.complete = out.complete && r.complete;
        if (r.count < 1 || r.start != at) continue;
        if (r.data.dims().size() != 2 || r.data.rows() != height) throw typename M::Inconsistency();
        for (int64_t row = 0; row < height; ++row) flat[static_cast<size_t>(i * height + row)] = M::at(r.data, row, 0);
        if (out.returnedCount == 0) lo = first + i;
        hi = first + i + 1;
        out.returnedCount = hi - lo;
    }
    out.returnedStart = lo;
    out.columns = M::fromFlat(foundation::StorageOrder::ColumnMajor,
                              M::dims2(foundation::StorageOrder::ColumnMajor, height, std::max<int64_t>(count, 0)),
                              foundation::share(std::move(flat)));
    return out;
}

}  // namespace columnsdetail

template <class T>
PartRead<T> readPart(const PaneLevel<foundation::Matrix<T>> &l, int64_t first, int64_t count,
                     const streams::RenderMode &mode, const foundation::ClockFn &clock) {
    if (l.stride > 1) return columnsdetail::readStrided(l, first, count, mode, clock);
    auto r = l.level.source.read(first, asDeadline(mode, clock), count);
    const int64_t height = r.count > 0 ? r.data.rows() : l.level.source.height;
    return PartRead<T>{columnsdetail::fitted(r, first, count, height), r.start, r.count, r.complete};
}

// The columns that cover the time range [s, s + D) read at resolution r:
// the level for nf / 2r base columns, its columns from the one holding s's
// frame to the one holding the range's last frame, padded with zero columns
// where the level returned none. The first column time is that of the
// first column asked for.
template <class T>
PaneColumns<foundation::Matrix<T>> readSummarisedColumns(
    double resolution, RealTime s, const streams::RenderMode &mode, RealTime duration,
    const ColumnTower<foundation::Matrix<T>> &tower, const foundation::ClockFn &clock,
    foundation::Rounding rounding = foundation::Rounding::Nearest) {
    const int64_t f0 = baseColumnOf(tower.timing, s, foundation::Rounding::Floor);
    const int64_t nf = duration.toFrames(tower.timing.rate, foundation::Rounding::Ceiling);
    const PaneLevel<foundation::Matrix<T>> level = paneLevel(tower.levelForSpan, requestedSpan(nf, resolution, rounding));
    const SummaryRange range = coveringRange(level.span(), f0, nf);
    PartRead<T> p = readPart(level, range.first, range.count, mode, clock);
    return {summaryColumnTime(tower.timing, level.span(), range.first),
            summaryColumnDuration(tower.timing, level.span()), std::move(p.columns), p.complete};
}

namespace columnsdetail {

// The joined parts of a pane read at one level, and the part of it that
// holds returned columns.
template <class T>
struct Joined {
    std::vector<foundation::Matrix<T>> parts;
    int64_t first = 0;                              // index of the first column of parts
    std::optional<std::pair<int64_t, int64_t>> returned;  // [lo, hi) of the indices returned
    bool complete = true;

    void add(const PartRead<T> &p, int64_t partFirst) {
        if (parts.empty()) first = partFirst;
        parts.push_back(p.columns);
        complete = complete && p.complete;
        if (p.returnedCount < 1) return;
        const int64_t hi = foundation::Checked::add(p.returnedStart, p.returnedCount);
        if (!returned) returned = std::pair{p.returnedStart, hi};
        else returned = std::pair{std::min(returned->first, p.returnedStart), std::max(returned->second, hi)};
    }
};

}  // namespace columnsdetail

// The whole pane at one level, read whole or in three parts (see the top of
// this file). With ColumnFill::None the columns are cut to those the level
// returned (from the first to the last returned), so the first column time
// is that of the first column returned; a read that returned nothing holds
// no columns and keeps the time of the first column asked for.
template <class T>
PaneColumns<foundation::Matrix<T>> readPaneColumns(const ColumnTower<foundation::Matrix<T>> &tower,
                                                   const ColumnPane &pane, ColumnFill fill,
                                                   const foundation::ClockFn &clock) {
    using M = foundation::Matrix<T>;
    using Kind = streams::RenderMode::Kind;
    const ColumnTiming &timing = tower.timing;
    const int64_t f0 = baseColumnOf(timing, pane.start, foundation::Rounding::Floor);
    const int64_t nf = pane.duration.toFrames(timing.rate, foundation::Rounding::Ceiling);
    const PaneLevel<M> level = paneLevel(tower.levelForSpan, requestedSpan(nf, pane.resolution, pane.rounding));
    const SummaryRange whole = coveringRange(level.span(), f0, nf);
    const int64_t iE = foundation::Checked::add(whole.first, whole.count);

    columnsdetail::Joined<T> joined;
    const Kind kind = pane.mode.kind();
    const bool budgeted = kind == Kind::WithBudget || kind == Kind::WithDeadline;
    const bool done = tower.status && (tower.status->progress.isComplete() ||
                                       (pane.start + pane.duration).toFrames(timing.rate, foundation::Rounding::Nearest) <=
                                           tower.status->position);
    if (!budgeted || done || !tower.status) {
        joined.add(readPart(level, whole.first, whole.count, pane.mode, clock), whole.first);
    } else {
        const RealTime middleStart = pane.start + pane.quarter();
        auto columnAt = [&](RealTime t) {
            const int64_t f = baseColumnOf(timing, t, foundation::Rounding::Floor);
            return std::clamp(foundation::Checked::floorDiv(f, level.span()), whole.first, iE);
        };
        const int64_t iM = columnAt(middleStart);
        const int64_t iR = std::max(iM, columnAt(middleStart + pane.middle));
        const int64_t budget = kind == Kind::WithBudget ? pane.mode.nanos() : pane.mode.nanos() - clock();
        const int64_t s0 = clock();
        PartRead<T> middle = readPart(level, iM, iR - iM, streams::RenderMode::withBudget(budget), clock);
        // The sides share what is left, which may be nothing: each read
        // still takes its first batch, so that a drawing whose middle took
        // the whole budget still reads its sides (before, they were never
        // read while the middle took it all, and the pane was redrawn again
        // and again, never final).
        const int64_t left = std::max<int64_t>(budget - (clock() - s0), 0);
        const int64_t n = foundation::Real::toInt64(static_cast<double>(left) / 1e9 / 2.0 * 1e9,
                                                    foundation::Rounding::Nearest);
        PartRead<T> leftPart, rightPart;
        bool all = middle.complete;
        if (all) {
            leftPart = readPart(level, whole.first, iM - whole.first, streams::RenderMode::withBudget(n), clock);
            all = leftPart.complete;
        }
        if (all) {
            rightPart = readPart(level, iR, iE - iR, streams::RenderMode::withBudget(n), clock);
            all = rightPart.complete;
        }
        if (all) {
            joined.add(leftPart, whole.first);
            joined.add(middle, iM);
            joined.add(rightPart, iR);
        } else {
            joined.add(middle, iM);
            joined.complete = false;
        }
    }
    M columns = joined.parts.size() == 1 ? joined.parts.front() : M::concatColumns(joined.parts);
    int64_t first = joined.first;
    if (fill == ColumnFill::None) {
        const auto [lo, hi] = joined.returned.value_or(std::pair{first, first});
        columns = M::columnRange(lo - first, hi - lo, columns);
        first = lo;
    }
    return {summaryColumnTime(timing, level.span(), first), summaryColumnDuration(timing, level.span()),
            std::move(columns), joined.complete};
}

}  // namespace render
