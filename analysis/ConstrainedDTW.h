// Online, band-limited dynamic time warping of two feature sequences X
// (n columns, index x) and Y (m columns, index y).
//
// Starting from the cell (0, 0) the accumulated-cost matrix grows one face at
// a time. A face is a target cell (x, y) with its row part, the cells
// (offset, y) .. (x, y), and its column part, the cells (x, offset) .. (x, y).
// Each new face adds a column of X, a row of Y or both, chosen by where the
// cheapest cell of the newest face lies; no part holds more than W + 1 cells
// (W = searchWidthHops). Each new column or row of cells is a line, computed
// from the part before it. When the target reaches (n - 1, m - 1) a path is
// traced back.
//
// The back-track reads the cost of a cell's three predecessors through the
// faces: the cell's column part in the last face of its column, or its row
// part in the last face of its row, whichever face is newer; a cell outside
// that part counts +inf, a cell before (0, 0) in both coordinates 0. Only the
// newest face's costs are kept. For every computed cell the store keeps the
// predecessor the back-track takes there, as judged when the cell is
// computed from the costs then at hand (a predecessor not at hand is outside
// every part). Later faces can only drop cells from the fronts of parts; a
// cell whose predecessor on its own line was dropped is the first cell of
// its line's last part, so for the first cell of every column's and row's
// last part one more bit is kept in memory: the choice without that
// predecessor. See docs/analysis.md.
//
//   CostMatrix run(X, Y, W, 1.0f, tempDir);
//   while (!(result = run.advance(deadline, clock))) ...;
#pragma once

#include "analysis/FeatureColumns.h"
#include "foundation/Failure.h"
#include "storage/DTWCostVectors.h"
#include "streams/RenderMode.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace analysis {

using SharedColumns = std::shared_ptr<const FeatureColumns>;

// A failure of the cost store (a write to a full disk, a failed read back):
// it ends the alignment that met it, not the process.
class CostStoreFailure : public foundation::Fail {
public:
    explicit CostStoreFailure(std::string message) : Fail(std::move(message)) {}
};

struct FinishedRun {
    float totalCost = 0.0f;
    std::vector<int64_t> path;  // per row y of Y, the smallest x of the path in that row
};

class CostMatrix {
public:
    // Begins a run over X and Y: makes the step store in tempDir and the
    // first face. A store that cannot be made raises CostStoreFailure. W
    // below 2 raises a general failure. An empty sequence gives a run that
    // is complete at once with an empty path.
    CostMatrix(SharedColumns x, SharedColumns y, int64_t searchWidthHops, float diagonalWeight,
               const storage::TempBackingFileFn::Dir &tempDir);

    // Adds faces, then back-tracks, while the clock reads before the
    // deadline (read before each face and before each stretch of
    // `backtrackStretch` cells); the finished run once the path is complete
    // (the store is then closed and removed). Cost store failures raise
    // CostStoreFailure; the store is released then.
    std::optional<FinishedRun> advance(int64_t deadline, const streams::ClockFn &clock);

    // A stretch reads the steps of as many faces from the store, about 1.5
    // MB for a band of 7,500 hops: from disk, once the page cache has let the
    // store go (2-hour recordings), 4,096-cell stretches took up to 0.9 s.
    static constexpr int64_t backtrackStretch = 512;

    int64_t faceCount() const { return static_cast<int64_t>(faces_.size()); }
    int64_t searchWidthHops() const { return w_; }
    // The largest part length met so far, and the number of costs computed.
    int64_t longestPart() const { return longestPart_; }
    int64_t computedCosts() const { return computed_; }
    // The steps kept in the store (one per computed cell but (0, 0)), the
    // bytes it has written so far, and its writes and reads.
    int64_t storedSteps() const { return store_ ? store_->count() : 0; }
    int64_t storeBytes() const { return storeBytes_; }
    int64_t storeWrites() const { return storeWrites_; }
    int64_t storeReads() const { return storeReads_; }
    // The lines of distances computed, and the batches they were computed in.
    int64_t distanceLines() const { return columns_.linesAsked() + rows_.linesAsked(); }
    int64_t distanceBatches() const { return columns_.batches() + rows_.batches(); }
    // Whether the faces are complete and the path is being traced.
    bool backtracking() const { return trace_.has_value(); }
    // Whether the step store is still held.
    bool holdsStore() const { return store_ != nullptr; }
    // Releases the step store (closing and removing its file).
    void release();

private:
    struct LivePart {
        int64_t offset = 0;
        std::vector<float> values;
    };
    struct LiveFace {
        int64_t x = 0, y = 0;
        LivePart row, column;
    };
    // A face as the back-track routes through it: its target and the first
    // cells of its parts (the parts end at the target).
    struct Face {
        int64_t x = 0, y = 0;
        int64_t rowOffset = 0, columnOffset = 0;
    };
    // The cells first .. last of one column (rows) or row (columns) computed
    // as a line, and the store index of the step of cell `first`.
    struct Line {
        int64_t first = 0, last = -1;
        int64_t step = 0;
    };
    // The first cell of a column's or row's last part, when the cell before
    // it on the line was computed, and the choice there without that cell.
    struct Edge {
        int64_t first = -1;
        bool bit = false;
    };
    // Which way a line runs: a new column of X runs along Y, a new row of Y
    // along X.
    enum class Along { Y, X };
    // A cell met by the back-track: its cost +inf outside every part, 0
    // before (0, 0) in both coordinates, otherwise the cell's own.
    enum class Seen { Outside, Zero, Cell };
    struct Trace {
        int64_t x = 0, y = 0, position = 0;
        std::vector<int64_t> reversed;
    };

    void step();
    LiveFace advancedX(const LiveFace &f);
    LiveFace advancedY(const LiveFace &f, std::optional<float> beforeFirst = std::nullopt);
    LiveFace advancedDiagonally(const LiveFace &f);
    // prev's cells from `drop` on, followed by `corner`.
    std::vector<float> extended(const std::vector<float> &prev, int64_t drop, float corner);
    std::vector<float> spareVector();
    void recycle(LiveFace &f);
    // The new line beyond prev at `fixedIndex` of the other sequence, its
    // steps appended to the store. beforeFirst: the cost of the cell before
    // prev's first when the back-track will still see it.
    LivePart newLine(const LivePart &prev, Along along, int64_t fixedIndex, std::optional<float> beforeFirst);
    void appendSteps(const LivePart &prev, int64_t start, const std::vector<float> &line, bool column,
                     int64_t fixedIndex, std::optional<float> beforeFirst);
    void addFace(LiveFace next);
    // Notes the first cell of the last part of a column or row once no
    // further face will hold that column or row.
    void settleColumn(int64_t x, int64_t offset);
    void settleRow(int64_t y, int64_t offset);
    void checkConsistent(const LiveFace &f) const;

    void beginTrace();
    bool traceStretch();
    void forgetBeyond(int64_t x, int64_t y);
    int64_t peelBackTo(int64_t from, int64_t x, int64_t y) const;
    Seen seen(int64_t face, int64_t x, int64_t y) const;
    // 0: (x - 1, y - 1), 1: (x - 1, y), 2: (x, y - 1).
    int predecessor(int64_t face, int64_t x, int64_t y);
    int storedStep(int64_t index);
    FinishedRun finish();
    void logTotals() const;
    std::string faceText(int64_t i) const;
    std::string facesText(int64_t from) const;

    SharedColumns x_, y_;  // released once the faces are complete
    int64_t n_ = 0, m_ = 0, k_ = 0;
    int64_t w_ = 0;
    float diagonal_ = 1.0f;
    std::unique_ptr<storage::DTWStepStore> store_;
    // Kept in deques, which grow a small block at a time: a run of a long
    // recording never moves or first touches megabytes in one step.
    std::deque<Face> faces_;  // every face, oldest first; the last is the live one
    std::optional<LiveFace> live_;
    std::deque<Line> columnLines_, rowLines_;  // by column and row; 0 (the cell (0, 0)) holds no line
    std::deque<Edge> columnEdges_, rowEdges_;
    // Per cell of the live column (by row) and of the live row (by column),
    // modulo W + 2: the choice without the cell before it on that line.
    std::vector<uint8_t> columnChoices_, rowChoices_;
    // The steps and choices of the line being made.
    std::vector<uint8_t> steps_, alternatives_;
    static constexpr size_t maxSpare = 4;
    std::vector<std::vector<float>> spare_;
    LineDistances columns_;  // new columns of X: distances along Y
    LineDistances rows_;     // new rows of Y: distances along X
    std::optional<Trace> trace_;
    float totalCost_ = 0.0f;
    int64_t longestPart_ = 0;
    int64_t computed_ = 0;
    int64_t storeBytes_ = 0, storeWrites_ = 0, storeReads_ = 0;
};

}  // namespace analysis
