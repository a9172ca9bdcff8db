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
// newest face's costs are held in memory, and the costs of every K-th face
// (a checkpoint) are kept in a temporary file. The back-track needs, for
// each cell it meets, the predecessor it takes there; that choice is judged
// when the cell is computed from the costs then at hand (a predecessor not
// at hand is outside every part). So the back-track recomputes the faces
// after a checkpoint, one face per clock reading, and keeps the choices of
// that stretch of faces in memory while it traces through them. Later faces
// can only drop cells from the fronts of parts; a cell whose predecessor on
// its own line was dropped is the first cell of its line's last part, so for
// the first cell of every column's and row's last part one more bit is kept
// in memory: the choice without that predecessor. The path mostly runs
// through the last few hundred cells of the lines it meets, so the steps of
// the last `tailCells` cells of every line are also kept, in a second file:
// a stretch is replayed only when the path leaves those. See
// docs/analysis.md.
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
#include <utility>
#include <vector>

namespace analysis {

using SharedColumns = std::shared_ptr<const FeatureColumns>;

// A failure of the cost store (a write to a full disk, a failed read back):
// it ends the alignment that met it, not the process. Made while the
// store's failure is handled, it keeps its code (foundation::Failure).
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
    // Faces between two checkpoints. A checkpoint holds up to 2 (W + 1)
    // costs, 8 (W + 1) bytes, for faces that make up to 2 W cells: about
    // 0.004 bytes a cell at 1,024, and a stretch to recompute of about 15
    // million cells for a band of 7,500 hops (seldom needed: see below).
    static constexpr int64_t defaultCheckpointSpacing = 1024;
    // Cells at the end of each line whose steps are kept (0.2 bytes a step):
    // wide enough that the path of a whole recording seldom leaves them.
    static constexpr int64_t defaultTailCells = 768;

    // Begins a run over X and Y: makes the cost store in tempDir and the
    // first face, and keeps the costs of every `checkpointSpacing`-th face
    // from the first, and the steps of the last `tailCells` cells of every
    // line. A store that cannot be made raises CostStoreFailure. W below 2,
    // a spacing below 1 or a negative tail raises a general failure. An
    // empty sequence gives a run that is complete at once with an empty path.
    CostMatrix(SharedColumns x, SharedColumns y, int64_t searchWidthHops, float diagonalWeight,
               const storage::TempBackingFileFn::Dir &tempDir,
               int64_t checkpointSpacing = defaultCheckpointSpacing, int64_t tailCells = defaultTailCells);

    // Adds faces, then back-tracks, while the clock reads before the
    // deadline (read before each new line of cells, so between the column
    // and the row of a face that advances both, before each face recomputed
    // and before each stretch of `backtrackStretch` cells traced); the finished
    // run once the path is complete (the store is then closed and removed).
    // Cost store failures raise CostStoreFailure; the store is released then.
    std::optional<FinishedRun> advance(int64_t deadline, const foundation::ClockFn &clock);

    // Cells traced between two readings of the clock; a cell's step is read
    // from memory.
    static constexpr int64_t backtrackStretch = 512;
    // Faces written into the "dtw" dump between two readings of the clock
    // (the whole list of a 2-hour run took about 3 s to write out at once).
    static constexpr int64_t dumpStretch = 4096;

    int64_t faceCount() const { return static_cast<int64_t>(faces_.size()); }
    int64_t searchWidthHops() const { return w_; }
    // The largest part length met so far, and the number of costs computed.
    int64_t longestPart() const { return longestPart_; }
    int64_t computedCosts() const { return computed_; }
    // The faces whose costs were kept, the bytes the store holds, and its
    // writes (one per part kept) and reads (one per part read back).
    int64_t checkpoints() const { return static_cast<int64_t>(checkpoints_.size()); }
    int64_t storeBytes() const { return store_ ? store_->bytesWritten() : storeBytes_; }
    int64_t storeWrites() const { return store_ ? store_->writes() : storeWrites_; }
    int64_t storeReads() const { return store_ ? store_->reads() : storeReads_; }
    // The steps kept of the lines' last cells (0.2 bytes of disk each), and
    // those the back-track read.
    int64_t tailSteps() const { return tails_ ? tails_->count() : tailSteps_; }
    int64_t tailReads() const { return tailReads_; }
    // The faces and costs computed again by the back-track, and the most
    // steps it held at once.
    int64_t recomputedFaces() const { return recomputedFaces_; }
    int64_t recomputedCosts() const { return recomputed_; }
    int64_t largestWindow() const { return largestWindow_; }
    // The lines of distances computed, and the batches they were computed in.
    int64_t distanceLines() const { return columns_.linesAsked() + rows_.linesAsked(); }
    int64_t distanceBatches() const { return columns_.batches() + rows_.batches(); }
    // The distances those batches computed (a batch computes up to
    // FeatureColumns::batchLines lines a little longer than asked).
    int64_t batchDistances() const { return columns_.distancesComputed() + rows_.distancesComputed(); }
    // Whether the faces are complete and the path is being traced.
    bool backtracking() const { return trace_.has_value(); }
    // Whether the cost store is still held.
    bool holdsStore() const { return store_ != nullptr; }
    // Releases the cost store (closing and removing its file).
    void release();
    // Once the path is complete: gives back the faces, lines and edges
    // (about 150 ms of freeing after a two-hour run) `releaseStretch`
    // entries at a time while the clock reads before the deadline; true
    // once all are gone.
    bool releaseStretches(int64_t deadline, const foundation::ClockFn &clock);
    static constexpr size_t releaseStretch = 65536;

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
    // Cell indices are kept in 32 bits (the sequences are refused beyond
    // that): a run keeps a face, a line and an edge per hop of both
    // recordings, some 180 MB for two 3-hour ones at 64 bits.
    struct Face {
        int32_t x = 0, y = 0;
        int32_t rowOffset = 0, columnOffset = 0;
    };
    // The cells first .. last of one column (rows) or row (columns) computed
    // as a line, the index of the step of cell `first` among the steps of
    // all lines in the order they were made, and where the steps of its last
    // cells begin in the tail store.
    struct Line {
        int32_t first = 0, last = -1;
        int64_t step = 0;
        int64_t tail = 0;
    };
    // A face whose costs are kept: its index, the index of the first step
    // made after it, and its two parts in the store.
    struct Checkpoint {
        int64_t face = 0;
        int64_t step = 0;
        storage::CostVector row, column;
    };
    // The recomputing of the faces after a checkpoint: `at` is face `face`,
    // and the faces up to `end` are to be made.
    struct Replay {
        int64_t face = 0, end = 0;
        LiveFace at;
    };
    // The first cell of a column's or row's last part, when the cell before
    // it on the line was computed, and the choice there without that cell.
    struct Edge {
        int32_t first = -1;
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
    // The face list being written out for the "dtw" lines: the next face
    // to write (newest first), the text so far and the part lengths summed.
    struct Dump {
        int64_t next = 0;
        std::string text;
        int64_t costs = 0;
    };

    void step();
    LiveFace advancedX(const LiveFace &f);
    LiveFace advancedY(const LiveFace &f, std::optional<float> beforeFirst = std::nullopt);
    LiveFace advancedDiagonally(const LiveFace &f);
    // f advanced diagonally, its new column already made (half).
    LiveFace advancedDiagonally(const LiveFace &f, LiveFace half);
    // Makes the new row of the diagonal face begun in half_ and adds the face.
    void completeDiagonal();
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
    void keepCheckpoint();

    void beginClosing();
    bool dumpFaces();
    void beginTrace();
    bool traceStretch();
    // The line holding a computed cell, and whether it runs along Y.
    std::optional<std::pair<Line, bool>> lineOf(int64_t x, int64_t y) const;
    void beginReplay(int64_t step);
    void replayFace();
    bool inWindow(int64_t step) const;
    int64_t peelBackTo(int64_t from, int64_t x, int64_t y) const;
    Seen seen(int64_t face, int64_t x, int64_t y) const;
    // 0: (x - 1, y - 1), 1: (x - 1, y), 2: (x, y - 1).
    int predecessor(int64_t face, int64_t x, int64_t y);
    int windowStep(int64_t index) const;
    // Whether the step of cell `at` of the line is in the tail store, and
    // the step there.
    bool inTail(const Line &line, int64_t at) const;
    int tailStep(const Line &line, int64_t at);
    // The step of cell `at` of the line, from the tail store or the window.
    int lineStep(const Line &line, int64_t at);
    FinishedRun finish();
    void logTotals(int64_t costs) const;
    std::string faceText(int64_t i) const;
    std::string facesText(int64_t from) const;

    SharedColumns x_, y_;  // released once the path is complete
    int64_t n_ = 0, m_ = 0, k_ = 0;
    int64_t w_ = 0;
    float diagonal_ = 1.0f;
    int64_t spacing_ = 0;
    int64_t tailCells_ = 0;
    std::unique_ptr<storage::DTWCostStore> store_;
    std::unique_ptr<storage::DTWStepStore> tails_;
    std::vector<Checkpoint> checkpoints_;
    int64_t madeSteps_ = 0;  // steps of every line made so far
    // Kept in deques, which grow a small block at a time: a run of a long
    // recording never moves or first touches megabytes in one step.
    std::deque<Face> faces_;  // every face, oldest first; the last is the live one
    std::optional<LiveFace> live_;
    // A diagonal face whose new column is made and whose new row is not yet:
    // the live face advanced in x.
    std::optional<LiveFace> half_;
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
    std::optional<Dump> dump_;
    std::optional<Trace> trace_;
    std::optional<Replay> replay_;
    // The steps of the faces after a checkpoint, from step `windowStart_`;
    // complete when no replay is under way.
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    float totalCost_ = 0.0f;
    int64_t longestPart_ = 0;
    int64_t computed_ = 0;
    int64_t storeBytes_ = 0, storeWrites_ = 0, storeReads_ = 0;
    int64_t tailSteps_ = 0, tailReads_ = 0;
    int64_t recomputedFaces_ = 0, recomputed_ = 0, largestWindow_ = 0;
};

}  // namespace analysis
