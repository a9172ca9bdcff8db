/*
 * Computes a dynamic-time-warping path between two feature sequences inside a moving band, in
 * slices of work bounded by a deadline. The band advances one face at a time: the live face holds
 * the partial row and column ending at the current target cell, each step extends one or both with
 * newLine, choosing the direction by comparing their minima, and each face's extent is recorded in
 * faces_. Not every cell's step is kept: each line stores only its last tailCells steps, plus cost
 * snapshots at checkpoints every spacing_ faces, and the back-track replays faces from a
 * checkpoint to recover the rest. advance runs the phases in order (build faces, optional dump,
 * trace with replays) until the path is done; releaseStretches then frees the tables.
 */
#include "analysis/ConstrainedDTW.h"

#include "analysis/WarpKernels.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/StringInterpolate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

using foundation::Format::integer;
namespace Log = foundation::Log;
using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;

namespace {

// Cost of a predecessor that does not exist, so it never wins a comparison.
constexpr float infinity = std::numeric_limits<float>::infinity();

// Kernel minimum that also flags unordered values, so a NaN in the band fails the run instead of
// steering the direction.
float minimumOf(const std::vector<float> &v) {
    bool unordered = false;
    const float m = warpkernels::minimum(v.data(), static_cast<int64_t>(v.size()), unordered);
    if (unordered) throw foundation::UnorderedFailure();
    return m;
}

// Element i of a table that grows at its end, made when missing.
template <class T>
T &entry(std::deque<T> &table, int64_t i) {
    // Grows the table with default entries up to i, so tables indexed by x or y can be filled as
    // indices are first used.
    if (i >= static_cast<int64_t>(table.size())) table.resize(static_cast<size_t>(i + 1));
    return table[static_cast<size_t>(i)];
}

// Element i, or the empty one when the table does not reach it.
template <class T>
T entryOr(const std::deque<T> &table, int64_t i) {
    // A read past the end gives a default entry, e.g. for a column with no recorded line or edge.
    return i < static_cast<int64_t>(table.size()) ? table[static_cast<size_t>(i)] : T{};
}

[[noreturn]] void inconsistent() { throw foundation::Fail("Internal inconsistency in ConstrainedDTWFn"); }

std::string cell(int64_t x, int64_t y) { return "(" + integer(x) + "," + integer(y) + ")"; }

// The longest sequence a run takes: its cell indices are kept in 32 bits.
constexpr int64_t maxColumns = std::numeric_limits<int32_t>::max();
// The constructor caps both sequences at maxColumns, so indices passed here fit.
int32_t cell32(int64_t i) { return static_cast<int32_t>(i); }

}  // namespace

// Rejects widths under 2, checkpoint spacing under 1, negative tail sizes and sequences longer
// than int32 can index. With either sequence empty it returns before making stores, leaving no
// live face, so advance returns an empty run at once. Otherwise the first face is the single cell
// (0, 0), the distance between the first columns over k_, the shorter height, and it becomes
// checkpoint 0.
CostMatrix::CostMatrix(SharedColumns x, SharedColumns y, int64_t searchWidthHops, float diagonalWeight,
                       const storage::TempBackingFileFn::Dir &tempDir, int64_t checkpointSpacing, int64_t tailCells)
    : x_(std::move(x)), y_(std::move(y)), n_(x_->count()), m_(y_->count()), k_(std::min(x_->height(), y_->height())),
      w_(searchWidthHops), diagonal_(diagonalWeight), spacing_(checkpointSpacing), tailCells_(tailCells) {
    if (w_ < 2) throw foundation::Fail("ConstrainedDTWFn: a search width of " + integer(w_) + " hops is too narrow");
    if (spacing_ < 1) throw foundation::Fail("ConstrainedDTWFn: faces between checkpoints must be at least 1");
    if (tailCells_ < 0) throw foundation::Fail("ConstrainedDTWFn: the cells kept at a line's end cannot be negative");
    if (std::max(n_, m_) > maxColumns)
        throw foundation::Fail("ConstrainedDTWFn: sequences of more than " + integer(maxColumns) +
                               " columns are not supported");
    if (n_ == 0 || m_ == 0) return;
    float d00 = 0.0f;
    {
        // The same rounding guard wraps every distance computation in this file.
        DistanceRounding nearest;
        y_->distancesTo(x_->column(0).data(), k_, 0, 1, &d00);
    }
    // Store construction failures become CostStoreFailure, so callers catch one store failure
    // type.
    try {
        store_ = std::make_unique<storage::DTWCostStore>(tempDir);
        tails_ = std::make_unique<storage::DTWStepStore>(tempDir);
    } catch (const foundation::Fail &e) {
        throw CostStoreFailure(e.message());
    }
    // Choice rings of w + 2 entries, indexed by cell position modulo their size; appendSteps
    // writes them and settleColumn and settleRow read them.
    columnChoices_.assign(static_cast<size_t>(w_ + 2), 0);
    rowChoices_.assign(static_cast<size_t>(w_ + 2), 0);
    const LivePart first{0, {d00}};
    live_ = LiveFace{0, 0, first, first};
    faces_.push_back(Face{0, 0, 0, 0});
    computed_ = 1;
    longestPart_ = 1;
    keepCheckpoint();
}

// Keeps the store statistics before dropping both stores, and does nothing once released, so
// finish and the failure path can both call it.
void CostMatrix::release() {
    if (!store_) return;
    storeBytes_ = store_->bytesWritten();
    storeWrites_ = store_->writes();
    storeReads_ = store_->reads();
    store_.reset();
    if (tails_) tailSteps_ = tails_->count();
    tails_.reset();
}

namespace {

// Pops up to `count` entries off the back of the deque (freeing its blocks
// as they empty); the entries still to pop.
template <typename T>
size_t popBack(std::deque<T> &d, size_t count) {
    // E.g. asking for 10 from a deque of 4 pops all 4 and returns 6 for the next deque.
    const size_t n = std::min(count, d.size());
    for (size_t i = 0; i < n; ++i) d.pop_back();
    if (d.empty()) d.shrink_to_fit();
    return count - n;
}

}  // namespace

// Only after finish has dropped the sequences. Frees at most releaseStretch entries between clock
// readings, taking faces first and the edge tables last, and returns true once all five tables are
// empty.
bool CostMatrix::releaseStretches(int64_t deadline, const foundation::ClockFn &clock) {
    if (x_) throw foundation::Fail("Internal error: releaseStretches called before the path is complete");
    for (;;) {
        if (faces_.empty() && columnLines_.empty() && rowLines_.empty() && columnEdges_.empty() &&
            rowEdges_.empty())
            return true;
        if (clock() >= deadline) return false;
        size_t left = releaseStretch;
        left = popBack(faces_, left);
        left = popBack(columnLines_, left);
        left = popBack(rowLines_, left);
        left = popBack(columnEdges_, left);
        popBack(rowEdges_, left);
    }
}

// Each pass checks the deadline and then does one unit of work, in priority order: replay a face,
// trace a stretch, dump faces, complete a half-made diagonal, close once the live face reaches (n
// - 1, m - 1), otherwise take a new step. A store failure releases both stores before propagating.
std::optional<FinishedRun> CostMatrix::advance(int64_t deadline, const foundation::ClockFn &clock) {
    // There is no live face only when a sequence was empty.
    if (!live_) return FinishedRun{};
    try {
        for (;;) {
            if (clock() >= deadline) return std::nullopt;
            if (replay_) {
                replayFace();
            } else if (trace_) {
                if (traceStretch()) return finish();
            } else if (dump_) {
                if (dumpFaces()) beginTrace();
            } else if (half_) {
                completeDiagonal();
            } else if (live_->x + 1 >= n_ && live_->y + 1 >= m_) {
                beginClosing();
            } else {
                step();
            }
        }
    } catch (const CostStoreFailure &) {
        release();
        throw;
    }
}

// At the last column only y can advance, at the last row only x. Until the row holds w - 1 cells
// both advance, moving diagonally; after that a smaller row minimum advances y only, a smaller
// column minimum x only, and equal minima advance both.
void CostMatrix::step() {
    const LiveFace &f = *live_;
    bool advanceX = true, advanceY = true;
    if (f.x + 1 >= n_) {
        advanceX = false;
    } else if (f.y + 1 >= m_) {
        advanceY = false;
    } else if (static_cast<int64_t>(f.row.values.size()) + 1 >= w_) {
        const float minRow = minimumOf(f.row.values);
        const float minColumn = minimumOf(f.column.values);
        advanceX = !(minRow < minColumn);
        advanceY = !(minColumn < minRow);
    }
    // The live face is the last of its column when x advances, and of its
    // row when y does.
    if (advanceX) settleColumn(f.x, f.column.offset);
    if (advanceY) settleRow(f.y, f.row.offset);
    if (advanceX && advanceY) {
        // The new column now, the new row after the next reading of the clock.
        half_ = advancedX(f);
        return;
    }
    addFace(!advanceY ? advancedX(f) : advancedY(f));
}

void CostMatrix::completeDiagonal() {
    // The second half reads the old live face, still unchanged, for the cell before the new row's
    // first cell.
    LiveFace half = std::move(*half_);
    half_.reset();
    addFace(advancedDiagonally(*live_, std::move(half)));
}

CostMatrix::LiveFace CostMatrix::advancedDiagonally(const LiveFace &f) { return advancedDiagonally(f, advancedX(f)); }

CostMatrix::LiveFace CostMatrix::advancedDiagonally(const LiveFace &f, LiveFace half) {
    // The row that the new row is computed from lost its first cell if it
    // was full; the back-track still sees that cell, since f stays the last
    // face of its row.
    const int64_t dropped = half.row.offset - f.row.offset;
    // E.g. if half's row starts one cell after f's, dropped is 1 and the diagonal predecessor of
    // the new row's first cell is f.row.values[0].
    const std::optional<float> beforeFirst =
        dropped > 0 ? std::optional<float>(f.row.values[static_cast<size_t>(dropped - 1)]) : std::nullopt;
    LiveFace g = advancedY(half, beforeFirst);
    recycle(half);
    return g;
}

// Reuses a recycled vector's capacity so each new line need not allocate.
std::vector<float> CostMatrix::spareVector() {
    if (spare_.empty()) return {};
    std::vector<float> v = std::move(spare_.back());
    spare_.pop_back();
    return v;  // its old values are overwritten by whoever takes it
}

// Keeps at most maxSpare vectors; the rest are freed along with f.
void CostMatrix::recycle(LiveFace &f) {
    for (std::vector<float> *v : {&f.row.values, &f.column.values})
        if (spare_.size() < maxSpare) spare_.push_back(std::move(*v));
}

// The new line starts where prev starts unless prev holds w cells or more, when its leading cells
// are skipped: with w = 4, a prev of 3 cells gives 3 new cells at the same offset, and a prev of 4
// gives 3 cells starting one later. The first pass records the line's extent, first step index and
// tail position; a replay must rebuild exactly that line or the run fails as inconsistent.
CostMatrix::LivePart CostMatrix::newLine(const LivePart &prev, Along along, int64_t fixedIndex,
                                         std::optional<float> beforeFirst) {
    const std::vector<float> &p = prev.values;
    const auto L = static_cast<int64_t>(p.size());
    const int64_t start = L < w_ ? 0 : w_ - L + 1;
    const int64_t count = L - start;
    const bool column = along == Along::Y;
    const float *d = nullptr;
    {
        DistanceRounding nearest;
        d = column ? columns_.line(*y_, *x_, k_, fixedIndex, prev.offset + start, count)
                   : rows_.line(*x_, *y_, k_, fixedIndex, prev.offset + start, count);
    }
    LivePart line;
    line.offset = prev.offset + start;
    line.values = spareVector();
    line.values.resize(static_cast<size_t>(count));
    std::deque<Line> &lines = column ? columnLines_ : rowLines_;
    if (replay_) {
        // The same line as the first time, or the faces were not replayed
        // as they were made.
        const Line was = entryOr(lines, fixedIndex);
        if (was.first != line.offset || was.last != prev.offset + L - 1 ||
            was.step != windowStart_ + static_cast<int64_t>(window_.size()))
            inconsistent();
        recomputed_ += count;
    } else {
        // last is prev's last index, so the line spans first..last with count cells; step is the
        // index of its first cell among all steps made.
        entry(lines, fixedIndex) = Line{cell32(line.offset), cell32(prev.offset + L - 1), madeSteps_, tails_->count()};
        computed_ += count;
    }
    // A NaN anywhere fails the line once it is made (min would hide it).
    if (!warpkernels::lineCosts(p.data(), L, start, d, diagonal_, line.values.data()))
        throw foundation::UnorderedFailure();
    appendSteps(prev, start, line.values, column, fixedIndex, beforeFirst);
    return line;
}

// The steps of a new line's cells, judged from the predecessors at hand: in
// prev the cell across (same index) and the one before it, on the line the
// cell before. Along Y the cell across is (x - 1, y) and the one on the line
// (x, y - 1); along X the other way round.
void CostMatrix::appendSteps(const LivePart &prev, int64_t start, const std::vector<float> &line, bool column,
                             int64_t fixedIndex, std::optional<float> beforeFirst) {
    // Replays collect the steps in window_ for the back-track; a first pass only counts them and
    // keeps the last tailCells in the tail store, e.g. a 30-cell line with tailCells 8 stores its
    // final 8 steps.
    const std::vector<float> &p = prev.values;
    const auto L = static_cast<int64_t>(p.size());
    const int64_t count = L - start;
    steps_.resize(static_cast<size_t>(count));
    alternatives_.resize(static_cast<size_t>(count));
    warpkernels::lineSteps(p.data(), L, start, line.data(), beforeFirst.value_or(infinity), column, steps_.data(),
                           alternatives_.data());
    if (replay_) {
        window_.insert(window_.end(), steps_.begin(), steps_.begin() + count);
        return;
    }
    madeSteps_ += count;
    const int64_t kept = std::min(count, tailCells_);
    try {
        tails_->append(steps_.data() + count - kept, kept);
    } catch (const foundation::Fail &e) {
        throw CostStoreFailure(e.message());
    }
    // The choices should the cell before on the line be dropped later, by
    // position in the ring: along Y between (x - 1, y - 1) and (x - 1, y),
    // along X between (x - 1, y - 1) and (x, y - 1).
    std::vector<uint8_t> &lineChoices = column ? columnChoices_ : rowChoices_;
    std::vector<uint8_t> &cornerChoices = column ? rowChoices_ : columnChoices_;
    const auto ring = static_cast<int64_t>(lineChoices.size());
    // Copies the alternatives of cells 1 onward into the ring, in runs split where the position
    // wraps; cell 0 has no cell before it on the line.
    for (int64_t i = 1; i < count;) {
        const int64_t at = (prev.offset + start + i) % ring;
        const int64_t run = std::min(count - i, ring - at);
        std::copy_n(alternatives_.begin() + i, run, lineChoices.begin() + at);
        i += run;
    }
    // The line's last cell also ends the live row (along Y) or column
    // (along X), whose cell before it is the one across.
    const float g = L > 1 ? p[static_cast<size_t>(L - 2)] : beforeFirst.value_or(infinity);
    const float onLine = count > 1 ? line[static_cast<size_t>(count - 2)] : infinity;
    cornerChoices[static_cast<size_t>(fixedIndex % ring)] = column ? onLine < g : g <= onLine;
}

// prev's cells from `drop` on, followed by `corner`.
std::vector<float> CostMatrix::extended(const std::vector<float> &prev, int64_t drop, float corner) {
    std::vector<float> v = spareVector();
    v.reserve(prev.size() - static_cast<size_t>(drop) + 1);
    v.assign(prev.begin() + drop, prev.end());
    v.push_back(corner);
    return v;
}

// The row drops its oldest cells beyond w, then gains the new column's last cell as its corner (x
// + 1, y), so the row still ends at the new target.
CostMatrix::LiveFace CostMatrix::advancedX(const LiveFace &f) {
    LiveFace g;
    g.x = f.x + 1;
    g.y = f.y;
    g.column = newLine(f.column, Along::Y, g.x, std::nullopt);
    const int64_t drop = std::max<int64_t>(0, static_cast<int64_t>(f.row.values.size()) - w_);
    g.row.offset = f.row.offset + drop;
    g.row.values = extended(f.row.values, drop, g.column.values.back());
    return g;
}

CostMatrix::LiveFace CostMatrix::advancedY(const LiveFace &f, std::optional<float> beforeFirst) {
    LiveFace g;
    g.x = f.x;
    g.y = f.y + 1;
    g.row = newLine(f.row, Along::X, g.y, beforeFirst);
    const int64_t drop = std::max<int64_t>(0, static_cast<int64_t>(f.column.values.size()) - w_);
    g.column.offset = f.column.offset + drop;
    g.column.values = extended(f.column.values, drop, g.row.values.back());
    return g;
}

// Called once column x can no longer grow. If cells have been dropped from its start since it was
// made, records the new first cell and the ring's choice there, which predecessor uses when the
// back-track finds the cell below on that column gone.
void CostMatrix::settleColumn(int64_t x, int64_t offset) {
    const int64_t first = entryOr(columnLines_, x).first;
    const auto ring = static_cast<int64_t>(columnChoices_.size());
    if (offset > first)
        entry(columnEdges_, x) = Edge{cell32(offset), columnChoices_[static_cast<size_t>(offset % ring)] != 0};
}

// The same for row y, read when the cell to the left is found gone.
void CostMatrix::settleRow(int64_t y, int64_t offset) {
    const int64_t first = entryOr(rowLines_, y).first;
    const auto ring = static_cast<int64_t>(rowChoices_.size());
    if (offset > first)
        entry(rowEdges_, y) = Edge{cell32(offset), rowChoices_[static_cast<size_t>(offset % ring)] != 0};
}

// Checks the outgoing face before it is replaced, records the new face's extent, and keeps a
// checkpoint every spacing_ faces counted from face 0: with spacing 100, at faces 100, 200 and so
// on.
void CostMatrix::addFace(LiveFace next) {
    checkConsistent(*live_);
    longestPart_ = std::max({longestPart_, static_cast<int64_t>(next.row.values.size()),
                             static_cast<int64_t>(next.column.values.size())});
    faces_.push_back(Face{cell32(next.x), cell32(next.y), cell32(next.row.offset), cell32(next.column.offset)});
    recycle(*live_);
    live_ = std::move(next);
    if ((faceCount() - 1) % spacing_ == 0) keepCheckpoint();
}

void CostMatrix::keepCheckpoint() {
    try {
        // step is madeSteps_ at the snapshot, the index of the first step of the next face's
        // lines, which beginReplay searches by.
        Checkpoint c{faceCount() - 1, madeSteps_, store_->store(live_->row.values), {}};
        c.column = store_->store(live_->column.values);
        checkpoints_.push_back(std::move(c));
    } catch (const foundation::Fail &e) {
        throw CostStoreFailure(e.message());
    }
}

// Every live row must end at x and every column at y; a mismatch is logged and aborts the run.
void CostMatrix::checkConsistent(const LiveFace &f) const {
    const int64_t rowEnd = f.row.offset + static_cast<int64_t>(f.row.values.size()) - 1;
    const int64_t columnEnd = f.column.offset + static_cast<int64_t>(f.column.values.size()) - 1;
    if (rowEnd != f.x) {
        Log::messageByLevel(LogLevel::Error, LogCategory::Dtw,
                            "ConstrainedDTWFn.checkConsistent: target x is not equal to row offset + length - 1 "
                            "(%1 vs %2)",
                            [&] { return LogArgs{integer(f.x), integer(rowEnd)}; });
        inconsistent();
    }
    if (columnEnd != f.y) {
        Log::messageByLevel(LogLevel::Error, LogCategory::Dtw,
                            "ConstrainedDTWFn.checkConsistent: target y is not equal to column offset + length - 1 "
                            "(%1 vs %2)",
                            [&] { return LogArgs{integer(f.y), integer(columnEnd)}; });
        inconsistent();
    }
}

// Walks back from face `from` to the newest face not beyond the cell in both coordinates; since
// face 0 is (0, 0), it returns -1 only when x and y are both negative.
int64_t CostMatrix::peelBackTo(int64_t from, int64_t x, int64_t y) const {
    for (int64_t i = from; i >= 0; --i) {
        const Face &f = faces_[static_cast<size_t>(i)];
        if (f.x <= x || f.y <= y) return i;
    }
    return -1;
}

// Zero stands for the virtual origin before (0, 0); Cell means the face's row or column still
// covered the cell; Outside means it lies on that line but had been dropped from the band.
CostMatrix::Seen CostMatrix::seen(int64_t face, int64_t x, int64_t y) const {
    if (face < 0) return Seen::Zero;
    const Face &f = faces_[static_cast<size_t>(face)];
    if (f.x == x) return y >= f.columnOffset && y <= f.y ? Seen::Cell : Seen::Outside;
    if (f.y == y) return x >= f.rowOffset && x <= f.x ? Seen::Cell : Seen::Outside;
    Log::messageByLevel(LogLevel::Error, LogCategory::Dtw,
                        "findCost: peelBackTo returned cost matrix which does not align with x %1 or y %2: %3",
                        [&] { return LogArgs{integer(x), integer(y), facesText(face)}; });
    inconsistent();
}

// During a replay the window is still being filled, so nothing counts as in it.
bool CostMatrix::inWindow(int64_t step) const {
    return !replay_ && step >= windowStart_ && step - windowStart_ < static_cast<int64_t>(window_.size());
}

int CostMatrix::windowStep(int64_t index) const {
    if (!inWindow(index)) throw foundation::Fail("Internal error: the back-track read a step it had not recomputed");
    return window_[static_cast<size_t>(index - windowStart_)];
}

// E.g. a line from 10 to 19 with tailCells 4 keeps steps for cells 16 to 19; tailStep reads cell
// 17 at store index line.tail + 1.
bool CostMatrix::inTail(const Line &line, int64_t at) const {
    return at > line.last - std::min(int64_t{line.last} - line.first + 1, tailCells_);
}

int CostMatrix::tailStep(const Line &line, int64_t at) {
    const int64_t from = line.last - std::min(int64_t{line.last} - line.first + 1, tailCells_) + 1;
    ++tailReads_;
    try {
        return tails_->step(line.tail + at - from);
    } catch (const foundation::Fail &e) {
        throw CostStoreFailure("Cost store read failed: " + e.message());
    }
}

// Cells before the tail come from the replay window, at the line's first step plus the distance
// along the line.
int CostMatrix::lineStep(const Line &line, int64_t at) {
    return inTail(line, at) ? tailStep(line, at) : windowStep(line.step + at - line.first);
}

// Column x's line is tried before row y's; a cell on neither was never computed.
std::optional<std::pair<CostMatrix::Line, bool>> CostMatrix::lineOf(int64_t x, int64_t y) const {
    if (x < 0 || y < 0) return std::nullopt;
    const Line c = entryOr(columnLines_, x), r = entryOr(rowLines_, y);
    if (y >= c.first && y <= c.last) return std::pair{c, true};
    if (x >= r.first && x <= r.last) return std::pair{r, false};
    return std::nullopt;
}

// Returns 0 for the diagonal, 1 for x - 1 and 2 for y - 1, as traceStretch moves. For a computed
// cell the kept step holds if the back-track sees the same neighbours the computation saw; when a
// neighbour has since been dropped from the band, the settled edge of its row or column decides
// instead.
int CostMatrix::predecessor(int64_t face, int64_t x, int64_t y) {
    const Seen l = seen(peelBackTo(face, x - 1, y), x - 1, y);
    const Seen dn = seen(peelBackTo(face, x, y - 1), x, y - 1);
    const Seen g = seen(peelBackTo(face, x - 1, y - 1), x - 1, y - 1);
    const std::optional<std::pair<Line, bool>> on = lineOf(x, y);
    if (on) {
        const auto &[line, alongY] = *on;
        // Whether each predecessor on the line or across was at hand when
        // the cell was computed, and whether the back-track sees it now.
        const int64_t at = alongY ? y : x;
        // Along Y the cell across (x - 1, y) always existed and the one on the line only past the
        // line's first cell; along X the other way round.
        const bool lWas = alongY || at - 1 >= line.first, dWas = !alongY || at - 1 >= line.first;
        const bool lIs = l == Seen::Cell, dIs = dn == Seen::Cell;
        if (lIs == lWas && dIs == dWas) return lineStep(line, at);
        // With neither neighbour visible, the only way back is the diagonal.
        if (!lIs && !dIs) return 0;
        if (lWas && !lIs && dIs == dWas) {
            const Edge e = entryOr(rowEdges_, y);
            if (e.first == x) return e.bit ? 2 : 0;
        } else if (dWas && !dIs && lIs == lWas) {
            const Edge e = entryOr(columnEdges_, x);
            if (e.first == y) return e.bit ? 0 : 1;
        }
        throw foundation::Fail("Internal error: the back-track met a cell whose step was not kept");
    }
    // A cell never computed (outside the band, or before (0, 0)): at most
    // one predecessor is a computed cell, and its cost is finite.
    const int cells = (l == Seen::Cell) + (dn == Seen::Cell) + (g == Seen::Cell);
    const bool zeros = l == Seen::Zero || dn == Seen::Zero || g == Seen::Zero;
    if (cells > 1 || (cells == 1 && zeros))
        throw foundation::Fail("Internal error: the back-track met a cell whose step was not kept");
    // Outside scores infinite, the origin zero and a computed cell one; ties prefer the diagonal
    // over x - 1 and both over y - 1, e.g. with only (x - 1, y) computed it returns 1.
    auto cost = [](Seen s) { return s == Seen::Outside ? infinity : s == Seen::Zero ? 0.0f : 1.0f; };
    const float lc = cost(l), dc = cost(dn), gc = cost(g);
    const bool diagonalFirst = gc <= lc;
    return dc < (diagonalFirst ? gc : lc) ? 2 : diagonalFirst ? 0 : 1;
}

// The faces are complete. With "dtw" lines at INFO the face list is written
// out first, a stretch of faces at a time.
void CostMatrix::beginClosing() {
    if (!Log::dtwEnabled() || !Log::isLevelEnabled(LogLevel::Info)) {
        beginTrace();
        return;
    }
    Log::info(LogCategory::Dtw, "With search width %1:", [&] { return LogArgs{integer(w_)}; });
    Log::info(LogCategory::Dtw, "Feature vector lengths %1 and %2", [&] { return LogArgs{integer(n_), integer(m_)}; });
    // Dumping starts from the newest face and works back to face 0.
    dump_ = Dump{faceCount() - 1, "[\n ", 0};
}

// Writes at most dumpStretch faces per call, summing each face's row and column lengths (the
// corner counted in both) for the totals log.
bool CostMatrix::dumpFaces() {
    Dump &d = *dump_;
    const int64_t newest = faceCount() - 1;
    for (int64_t k = 0; k < dumpStretch && d.next >= 0; ++k, --d.next) {
        if (d.next != newest) d.text += ",\n ";
        d.text += faceText(d.next);
        const Face &f = faces_[static_cast<size_t>(d.next)];
        d.costs += (f.x - f.rowOffset + 1) + (f.y - f.columnOffset + 1);
    }
    if (d.next >= 0) return false;
    d.text += "\n]";
    Log::info(LogCategory::Dtw, "%1", [&] { return LogArgs{integer(newest + 1) + " faces:\n" + d.text}; });
    logTotals(d.costs);
    dump_.reset();
    return true;
}

void CostMatrix::beginTrace() {
    // The run's cost is the live row's last cell, (n - 1, m - 1). The final column and row are
    // settled here since no step will do it.
    totalCost_ = live_->row.values.back();
    settleColumn(live_->x, live_->column.offset);
    settleRow(live_->y, live_->row.offset);
    trace_ = Trace{n_ - 1, m_ - 1, faceCount() - 1, {}};
    trace_->reversed.reserve(static_cast<size_t>(m_));  // its pages are touched as the path grows
}

// Walks back at most backtrackStretch cells per call. Before any cell whose step is neither in its
// line's tail nor in the current window it starts a replay and returns, so advance recomputes
// faces first. Each step that lowers y records the x it left from; the walk ends when peelBackTo
// finds no face, i.e. once both coordinates are below zero, so rows m - 1 down to 0 each get one
// entry.
bool CostMatrix::traceStretch() {
    Trace &t = *trace_;
    for (int64_t i = 0; i < backtrackStretch; ++i) {
        if (const auto on = lineOf(t.x, t.y)) {
            const int64_t at = on->second ? t.y : t.x;
            const int64_t index = on->first.step + at - on->first.first;
            if (!inTail(on->first, at) && !inWindow(index)) {
                beginReplay(index);
                return false;
            }
        }
        const int choice = predecessor(t.position, t.x, t.y);
        const int64_t nx = choice == 2 ? t.x : t.x - 1;
        const int64_t ny = choice == 1 ? t.y : t.y - 1;
        if (ny < t.y) t.reversed.push_back(t.x);
        const int64_t next = peelBackTo(t.position, nx, ny);
        if (next < 0) return true;
        t.position = next;
        t.x = nx;
        t.y = ny;
    }
    return false;
}

// Recomputes the faces from the last checkpoint at or before the line that
// made step `step` up to the next checkpoint (or the last face), one face at
// a time, keeping their steps.
void CostMatrix::beginReplay(int64_t step) {
    // after is the first checkpoint made after step, so the one before it is the last whose
    // snapshot predates that step's line: with spacing 100 and a step from face 230's lines,
    // replay runs from face 200 up to face 300.
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), step,
                                        [](int64_t s, const Checkpoint &c) { return s < c.step; });
    if (after == checkpoints_.begin()) inconsistent();
    const Checkpoint &c = *(after - 1);
    const Face &f = faces_[static_cast<size_t>(c.face)];
    LiveFace at{f.x, f.y, {f.rowOffset, {}}, {f.columnOffset, {}}};
    try {
        at.row.values = store_->load(c.row);
        at.column.values = store_->load(c.column);
        // The trace goes on to older faces only.
        if (after != checkpoints_.end()) store_->forgetFrom(after->row);
    } catch (const foundation::Fail &e) {
        throw CostStoreFailure("Cost store read failed: " + e.message());
    }
    // The window restarts at the checkpoint's step count, so window_ entry i holds step
    // windowStart_ + i.
    window_.clear();
    windowStart_ = c.step;
    replay_ = Replay{c.face, after == checkpoints_.end() ? faceCount() - 1 : after->face, std::move(at)};
}

// Rebuilds the next face in the direction its recorded extent shows, a diagonal in one go rather
// than two halves, and fails as inconsistent if the recomputed extent differs. Once the replay
// reaches its end face it stops, and the trace resumes reading from window_.
void CostMatrix::replayFace() {
    Replay &r = *replay_;
    const LiveFace &f = r.at;
    const Face &next = faces_[static_cast<size_t>(r.face + 1)];
    LiveFace g = next.x > f.x && next.y > f.y ? advancedDiagonally(f) : next.x > f.x ? advancedX(f) : advancedY(f);
    if (g.x != next.x || g.y != next.y || g.row.offset != next.rowOffset || g.column.offset != next.columnOffset)
        inconsistent();
    recycle(r.at);
    r.at = std::move(g);
    ++r.face;
    ++recomputedFaces_;
    if (r.face < r.end) return;
    recycle(r.at);
    replay_.reset();
    largestWindow_ = std::max(largestWindow_, static_cast<int64_t>(window_.size()));
}

// Reverses the trace so entry i is row i's x, and drops what only the back-track needed; faces and
// line tables stay until releaseStretches.
FinishedRun CostMatrix::finish() {
    FinishedRun run{totalCost_, {trace_->reversed.rbegin(), trace_->reversed.rend()}};
    trace_->reversed = {};
    window_ = {};
    x_.reset();
    y_.reset();
    release();
    return run;
}

void CostMatrix::logTotals(int64_t costs) const {
    const int64_t faces = faceCount();
    Log::info(LogCategory::Dtw, "Cost matrix has %1 faces with total of %2 costs (mean %3 /face)", [&] {
        return LogArgs{integer(faces), integer(costs),
                       foundation::Format::real(static_cast<double>(costs) / static_cast<double>(faces))};
    });
    Log::info(LogCategory::Dtw, "Distances of %1 lines computed in %2 batches",
              [&] { return LogArgs{integer(distanceLines()), integer(distanceBatches())}; });
}

std::string CostMatrix::faceText(int64_t i) const {
    const Face &f = faces_[static_cast<size_t>(i)];
    return foundation::StringInterpolate::interpolate(
        "target = %1 row = %2 -> %3 column = %4 -> %5",
        {cell(f.x, f.y), cell(f.rowOffset, f.y), cell(f.x, f.y), cell(f.x, f.columnOffset), cell(f.x, f.y)});
}

// Lists faces from `from` back to 0, newest first, for the inconsistency log.
std::string CostMatrix::facesText(int64_t from) const {
    std::string joined = "[\n ";
    for (int64_t i = from; i >= 0; --i) {
        if (i != from) joined += ",\n ";
        joined += faceText(i);
    }
    joined += "\n]";
    return integer(from + 1) + " faces:\n" + joined;
}

}  // namespace analysis
