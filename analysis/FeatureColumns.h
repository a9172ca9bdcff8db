// A sequence of feature columns held in memory for the time warping, and the
// local distances between its columns and another column.
//
// Columns are kept in tiles of `tileWidth` columns, each tile laid out value
// by value (value i of the tile's columns side by side), so that distances
// are computed for a whole tile at a time, and for `batchLines` other columns
// at once: each tile is read once for the lines of a batch. Each distance is
// still summed in index order from 0.0, exactly as distance_manhattan sums
// it, so the results are the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Simd.h"

namespace analysis {

class FeatureColumns {
public:
    static constexpr int64_t tileWidth = 32;
    static constexpr int64_t batchLines = 4;

    FeatureColumns() = default;
    // No columns yet, each to hold `height` values.
    explicit FeatureColumns(int64_t height);
    // The columns, each of `height` values (equal lengths).
    FeatureColumns(int64_t height, const std::vector<std::vector<double>> &columns);

    // Adds a column of `height` values. The tiles are kept in chunks of
    // `chunkTiles`, so adding never moves the columns already held.
    void append(const double *values);
    static constexpr int64_t chunkTiles = 64;

    int64_t count() const { return count_; }
    int64_t height() const { return height_; }
    // Value i of column c.
    double value(int64_t c, int64_t i) const;
    // Column c as a plain vector.
    std::vector<double> column(int64_t c) const;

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

private:
    double *tile(int64_t t) {
        return chunks_[static_cast<size_t>(t / chunkTiles)].data() + (t % chunkTiles) * tileWidth * height_;
    }
    const double *tile(int64_t t) const {
        return chunks_[static_cast<size_t>(t / chunkTiles)].data() + (t % chunkTiles) * tileWidth * height_;
    }

    int64_t height_ = 0;
    int64_t count_ = 0;
    std::vector<std::vector<double>> chunks_;
};

// The distances of the lines of cells of a warping, computed a batch of lines
// at a time. Line `line` holds the distances between column `line` of the
// fixed sequence and columns of the sequence along the line. A line asked for
// outside the kept batch begins a new batch: that line and the next ones of
// the fixed sequence (up to batchLines), over the asked range and `reach`
// columns beyond it, rounded out to whole tiles, since the following lines of
// a warping lie a little further along.
class LineDistances {
public:
    static constexpr int64_t reach = FeatureColumns::tileWidth;

    // The distances of line `line` against along's columns from .. from +
    // count - 1, valid until the next call. The caller sets the rounding mode.
    const float *line(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line, int64_t from,
                      int64_t count);
    // How many batches were computed, and how many lines were asked for.
    int64_t batches() const { return batches_; }
    int64_t linesAsked() const { return asked_; }

private:
    void compute(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line, int64_t from,
                 int64_t count);

    int64_t first_ = 0, lines_ = 0, from_ = 0, span_ = 0;
    std::vector<double> others_;
    std::vector<float> values_, spare_;  // the kept batch; the buffer of the next
    int64_t batches_ = 0, asked_ = 0;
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
