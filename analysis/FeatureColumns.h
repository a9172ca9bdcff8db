// A sequence of feature columns held in memory for the time warping, and the
// local distances between its columns and another column.
//
// Columns are kept in tiles of `tileWidth` columns, each tile laid out value
// by value (value i of the tile's columns side by side), so that the
// distances of one line of cells are computed for a whole tile at a time.
// Each distance is still summed in index order from 0.0, exactly as
// distance_manhattan sums it, so the results are the same bits.
#pragma once

#include <cstdint>
#include <vector>

namespace analysis {

class FeatureColumns {
public:
    static constexpr int64_t tileWidth = 32;

    FeatureColumns() = default;
    // The columns, each of `height` values (equal lengths).
    FeatureColumns(int64_t height, const std::vector<std::vector<double>> &columns);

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

private:
    int64_t height_ = 0;
    int64_t count_ = 0;
    std::vector<double> tiles_;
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
