// Online, band-limited dynamic time warping of two feature sequences X
// (n columns, index x) and Y (m columns, index y).
//
// Starting from the cell (0, 0) the accumulated-cost matrix grows one face at
// a time. A face is a target cell (x, y) with its row part, the cells
// (offset, y) .. (x, y), and its column part, the cells (x, offset) .. (x, y).
// Each new face adds a column of X, a row of Y or both, chosen by where the
// cheapest cell of the newest face lies; no part holds more than W + 1 cells
// (W = searchWidthHops). When the target reaches (n - 1, m - 1) a path is
// traced back through the stored costs.
//
// Costs of retired faces live in the cost store (one temporary backing file,
// 32-bit floats) and are never copied there: a part that only extends an
// older part by its corner cell is recorded as {that part's stored base, a
// skip, a run of the in-memory corner log}. Only freshly computed lines are
// written, one write each, so the file holds 4 bytes per computed cost. The
// newest face stays whole in memory.
//
//   CostMatrix run(X, Y, W, 1.0f, tempDir);
//   while (!(result = run.advance(deadline, clock))) ...;
#pragma once

#include "analysis/FeatureColumns.h"
#include "foundation/Failure.h"
#include "storage/DTWCostVectors.h"
#include "streams/RenderMode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace analysis {

// A failure of the cost store (a write to a full disk, a failed read back):
// it ends the alignment that met it, not the process.
class CostStoreFailure : public foundation::Fail {
public:
    explicit CostStoreFailure(std::string message) : Fail(std::move(message)) {}
};

// The one owner of a run's cost container: closing it (file removed) when
// released. The file-close callbacks hold their own reference for the end of
// the process.
class CostStoreOwner {
public:
    explicit CostStoreOwner(storage::CostContainer container) : container_(std::move(container)) {}
    ~CostStoreOwner();
    CostStoreOwner(const CostStoreOwner &) = delete;
    CostStoreOwner &operator=(const CostStoreOwner &) = delete;
    const storage::CostContainer &container() const { return container_; }

private:
    storage::CostContainer container_;
};

struct FinishedRun {
    float totalCost = 0.0f;
    std::vector<int64_t> path;  // per row y of Y, the smallest x of the path in that row
};

// A part as recorded once its face has retired: elements base[skip ..] of a
// stored segment, then log[logFrom .. logFrom + logCount - 1] of the corner log.
struct StoredPart {
    int64_t offset = 0;
    int64_t baseStart = 0;
    int64_t baseLength = 0;
    int64_t skip = 0;
    int64_t logFrom = 0;
    int64_t logCount = 0;

    int64_t length() const { return baseLength - skip + logCount; }
};

class CostMatrix {
public:
    // Begins a run over X and Y: makes the cost store in tempDir and the
    // first face. A store that cannot be made or written raises
    // CostStoreFailure. W below 2 raises a general failure. An empty sequence
    // gives a run that is complete at once with an empty path.
    CostMatrix(FeatureColumns x, FeatureColumns y, int64_t searchWidthHops, float diagonalWeight,
               const storage::TempBackingFileFn::Dir &tempDir);

    // Adds faces while the clock reads before the deadline; the finished run
    // once the matrix is complete (the store is then closed and removed).
    // Cost store failures raise CostStoreFailure; the store is released then.
    std::optional<FinishedRun> advance(int64_t deadline, const streams::ClockFn &clock);

    // The accumulated cost of a cell, walking the faces from the newest.
    float findCost(int64_t x, int64_t y) const;

    int64_t faceCount() const { return static_cast<int64_t>(faces_.size()) + (live_ ? 1 : 0); }
    int64_t searchWidthHops() const { return w_; }
    // The largest part length met so far, and the number of costs computed.
    int64_t longestPart() const { return longestPart_; }
    int64_t computedCosts() const { return computed_; }
    // The number of costs written to the store.
    int64_t writtenCosts() const { return written_; }
    // The lines of distances computed, and the batches they were computed in.
    int64_t distanceLines() const { return columns_.linesAsked() + rows_.linesAsked(); }
    int64_t distanceBatches() const { return columns_.batches() + rows_.batches(); }
    // Whether the cost store is still held.
    bool holdsStore() const { return store_ != nullptr; }
    // Releases the cost store (closing and removing its file).
    void release() { store_.reset(); }

private:
    // A part of the newest face, with how it is recorded when it retires.
    struct LivePart {
        enum class Origin { Stored, Fresh, ExtendsRow, ExtendsColumn };
        int64_t offset = 0;
        std::vector<float> values;
        Origin origin = Origin::Fresh;
        StoredPart stored;       // Stored: the record
        int64_t freshCount = 0;  // Fresh: leading values to write, the rest go to the corner log
        int64_t drop = 0;        // Extends*: cells dropped from the older part's front
    };
    struct LiveFace {
        int64_t x = 0, y = 0;
        LivePart row, column;
    };
    struct Face {
        int64_t x = 0, y = 0;
        StoredPart row, column;
    };

    void step();
    LiveFace advancedX(const LiveFace &f);
    // afterX: f is the first half of a diagonal step (its column never stored).
    LiveFace advancedY(const LiveFace &f, bool afterX = false);
    LiveFace advancedDiagonally(const LiveFace &f);
    // prev's cells from `drop` on, followed by `corner`.
    std::vector<float> extended(const std::vector<float> &prev, int64_t drop, float corner);
    // The buffers of retired lines are used again for new ones, so that a
    // step allocates nothing once the parts have reached their width.
    std::vector<float> spareVector();
    void recycle(LiveFace &f);
    // The new line of cells beyond prev (a column part for a new column of X,
    // a row part for a new row of Y).
    LivePart newLine(const LivePart &prev, bool newColumn, int64_t fixedIndex);
    void addFace(LiveFace next);
    StoredPart record(const LivePart &p, const Face *older);
    void appendCorner(StoredPart &p, float v);
    void checkConsistent(const LiveFace &f) const;

    float partElement(int64_t face, bool row, int64_t index) const;
    int64_t peelBackTo(int64_t from, int64_t x, int64_t y) const;
    float costAt(int64_t face, int64_t x, int64_t y) const;
    FinishedRun finish();
    std::vector<int64_t> backtrack() const;
    void logTotals() const;
    std::string faceText(int64_t i) const;
    std::string facesText(int64_t from) const;

    FeatureColumns x_, y_;
    int64_t n_ = 0, m_ = 0, k_ = 0;
    int64_t w_ = 0;
    float diagonal_ = 1.0f;
    std::shared_ptr<CostStoreOwner> store_;
    std::vector<Face> faces_;  // retired faces, oldest first
    std::optional<LiveFace> live_;
    std::vector<float> cornerLog_;
    static constexpr size_t maxSpare = 4;
    std::vector<std::vector<float>> spare_;
    LineDistances columns_;  // new columns of X: distances along Y
    LineDistances rows_;     // new rows of Y: distances along X
    int64_t longestPart_ = 0;
    int64_t computed_ = 0;
    int64_t written_ = 0;
};

}  // namespace analysis
