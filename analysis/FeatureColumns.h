// A sequence of feature columns for the time warping, kept in a file, and the
// local distances between its columns and another column.
//
// Columns are kept in tiles of `tileWidth` columns, each tile laid out value
// by value (value i of the tile's columns side by side), so that distances
// are computed for a whole tile at a time, and for `batchLines` other columns
// at once: each tile is read once for the lines of a batch. Each distance is
// still summed in index order from 0.0, exactly as the kernel
// foundation::vectors::manhattanDistance sums it, so the results are the same
// bits.
//
// Every full tile goes to a file of 64-bit reals in the temporary folder, so
// the values come back with every bit they were added with; only the tile
// being filled stays in memory. A tile is written packed: a row whose values
// repeat in aligned runs (a power of two of columns, equal to the bit) keeps
// one value a run. The constant-Q features hold each lower octave over 2, 4,
// ... 32 hops, so their tiles take a third of their whole size. Readers
// hold the tiles they work on in a TileBand: a warping, which walks both
// sequences forwards within its search width, holds about a band's width of
// each, however long the recordings. The file is removed with the columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/Simd.h"
#include "storage/BackingFileFn.h"
#include "storage/TempBackingFile.h"

namespace analysis {

class TileBand;

// A failure of the feature columns' store (a full disk, a folder that cannot
// take files, a failed read back): it ends the alignment that met it, not the
// process. The message is the store's own text; made while the store's
// failure is handled, it keeps its code (foundation::Failure).
class FeatureStoreFailure : public foundation::Fail {
public:
    explicit FeatureStoreFailure(std::string message) : Fail(std::move(message)) {}
};

class FeatureColumns {
public:
    static constexpr int64_t tileWidth = 32;
    static constexpr int64_t batchLines = 4;

    FeatureColumns() = default;
    // No columns yet, each to hold `height` values; the store is made in
    // tempDir with the first full tile.
    explicit FeatureColumns(int64_t height, const storage::TempFolder &tempDir = storage::TempFolder());
    // The columns, each of `height` values (equal lengths).
    FeatureColumns(int64_t height, const std::vector<std::vector<double>> &columns,
                   const storage::TempFolder &tempDir = storage::TempFolder());

    // Adds a column of `height` values; a tile that it fills is written to
    // the store. A store that cannot be made or written raises
    // FeatureStoreFailure, the column not added.
    void append(const double *values);

    int64_t count() const { return count_; }
    int64_t height() const { return height_; }
    // The tiles in the store: every tile but the one being filled.
    int64_t storedTiles() const { return stored_; }
    // The values the store's file holds: the stored tiles packed.
    int64_t storedValues() const { return storedValues_; }
    // Value i of column c, and column c as a plain vector: each reads the
    // column's tile (through `band` when given). Reads from the store that
    // fail raise FeatureStoreFailure, here and in distancesTo.
    double value(int64_t c, int64_t i) const;
    std::vector<double> column(int64_t c) const;
    std::vector<double> column(int64_t c, TileBand &band) const;

    // out[j] = the Manhattan distance over the first k values between column
    // from + j and `other`, for j < count, converted to 32-bit floats rounding
    // to nearest. The caller sets the rounding mode (DistanceRounding).
    void distancesTo(const double *other, int64_t k, int64_t from, int64_t count, float *out) const;
    // The same for `lines` (1 .. batchLines) other columns at once: the
    // distances of others[l] go to out + l * stride.
    void distancesTo(const double *const *others, int64_t lines, int64_t k, int64_t from, int64_t count, float *out,
                     int64_t stride) const;
    // The same with the kernel at the given level of foundation/Simd.h
    // (the others run the process's level); every level gives the same bits.
    void distancesTo(foundation::simd::Level level, const double *const *others, int64_t lines, int64_t k,
                     int64_t from, int64_t count, float *out, int64_t stride) const;
    // The same reading the tiles through `band`, which lets go of the tiles
    // before `from`'s and keeps those read.
    void distancesTo(TileBand &band, foundation::simd::Level level, const double *const *others, int64_t lines,
                     int64_t k, int64_t from, int64_t count, float *out, int64_t stride) const;

private:
    friend class TileBand;
    // Tile t (below storedTiles()) read from the store into out.
    void readTile(int64_t t, double *out) const;
    const double *filling() const { return filling_.data(); }
    // The index of the packing of the tile being filled (added when new).
    uint8_t packingOfFilling();
    // The tile being filled, packed by packing p, at the end of the file.
    void writeFilling(uint8_t p);

    int64_t height_ = 0;
    int64_t count_ = 0;
    int64_t stored_ = 0;
    storage::TempFolder tempDir_;
    std::shared_ptr<storage::TempBackingFile> file_;
    std::vector<double> filling_;  // the tile being filled, tileWidth x height
    // The packings met so far: per row, log2 of the run of columns that
    // keeps one value; packings_[0] keeps every value. At most 256.
    std::vector<std::vector<uint8_t>> packings_;
    std::vector<int64_t> packedValues_;  // per packing, the values of a tile
    // Per stored tile, its first value in the file and its packing.
    std::vector<int64_t> tileStart_;
    std::vector<uint8_t> tilePacking_;
    int64_t storedValues_ = 0;
    std::vector<double> packed_;  // the tile being written
};

// The tiles of one FeatureColumns that a reader is working on: a run of
// consecutive stored tiles, read from the store once each while they stay
// held, and the tile being filled, read in place. Asking for the tile just
// after the run adds it; any other tile outside the run begins a new run
// there. letGoBelow drops the tiles before a tile. A band serves one
// FeatureColumns at a time: asking it for another's tile begins afresh.
//
// The run lives in one block of tile slots aligned to cache lines, tile t in
// slot t modulo the slots: consecutive tiles are consecutive memory except
// where the ring wraps, which the distance kernel, bound by its loads, reads
// much faster than tiles in blocks of their own. A run longer than the ring
// moves to a ring a quarter larger. A pointer from tile() is valid until the
// next call.
class TileBand {
public:
    TileBand() = default;
    TileBand(TileBand &&) noexcept = default;
    TileBand &operator=(TileBand &&) noexcept = default;

    // Tile t of columns (t * tileWidth below columns.count()).
    const double *tile(const FeatureColumns &columns, int64_t t);
    void letGoBelow(int64_t t);

    // The stored tiles held now, the most held at once, and the tiles read
    // from the store so far.
    int64_t heldTiles() const { return held_; }
    int64_t mostHeld() const { return mostHeld_; }
    int64_t loads() const { return loads_; }

private:
    struct FreeAligned {
        void operator()(double *p) const;
    };
    void restart(const FeatureColumns &columns, int64_t t);
    double *slot(int64_t t) const { return slots_.get() + (t % capacity_) * tileValues_; }
    // Room for one more tile in the ring.
    void grow();

    const FeatureColumns *of_ = nullptr;
    int64_t first_ = 0, held_ = 0;
    std::unique_ptr<double[], FreeAligned> slots_;
    int64_t capacity_ = 0;    // slots in the ring
    int64_t tileValues_ = 0;  // values of a tile of the columns served
    int64_t mostHeld_ = 0, loads_ = 0;
};

// The distances of the lines of cells of a warping, computed a batch of lines
// at a time. Line `line` holds the distances between column `line` of the
// fixed sequence and columns of the sequence along the line. A line asked for
// outside the kept batch begins a new batch: that line and the next ones of
// the fixed sequence (up to batchLines), over the asked range and `reach`
// columns beyond it, rounded out to whole tiles, since the following lines of
// a warping lie a little further along. The tiles are read through bands that
// keep those of the last batch: a warping's next batch reads from the store
// only the tiles it has moved on to.
class LineDistances {
public:
    static constexpr int64_t reach = FeatureColumns::tileWidth;

    // The distances of line `line` against along's columns from .. from +
    // count - 1, valid until the next call. The caller sets the rounding mode.
    const float *line(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line, int64_t from,
                      int64_t count);
    // How many batches were computed, how many lines were asked for, and
    // the distances the batches computed.
    int64_t batches() const { return batches_; }
    int64_t linesAsked() const { return asked_; }
    int64_t distancesComputed() const { return distances_; }
    // The band of the sequence along the lines (the tiles held now and at most).
    const TileBand &alongTiles() const { return along_; }

private:
    void compute(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line, int64_t from,
                 int64_t count);

    int64_t first_ = 0, lines_ = 0, from_ = 0, span_ = 0;
    TileBand along_, fixed_;  // the tiles of the last batch
    std::vector<double> others_;
    std::vector<float> values_, spare_;  // the kept batch; the buffer of the next
    int64_t batches_ = 0, asked_ = 0, distances_ = 0;
};

// Holds the floating-point rounding mode at "to nearest" while it lives and
// restores the mode it found.
class DistanceRounding {
public:
    DistanceRounding();
    ~DistanceRounding();
    DistanceRounding(const DistanceRounding &) = delete;
    DistanceRounding &operator=(const DistanceRounding &) = delete;

private:
    int saved_;
};

}  // namespace analysis
