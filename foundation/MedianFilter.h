// Running median of a vector of doubles over a window of fixed length.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace foundation::MedianFilter {

// Output j is the median of the inputs j + h - w + 1 .. j + h (h = w / 2),
// cut off at the vector's bounds: the value at position m / 2 of the m sorted
// window values (the upper middle one for even m). w < 1 raises SizeFailure; a
// NaN that has to leave the window raises
// "MedianFilter: internal error: value missing in sorted vector".
std::vector<double> filter(const std::vector<double> &input, int64_t w);

// The same filter in steps: each call to `advance` takes at most `turns`
// more turns (a turn brings one input into the window, or lets one leave
// past the end, and writes at most one output), so a long vector can be
// filtered a block at a time with the same outputs as `filter`.
class Stepper {
public:
    explicit Stepper(int64_t w);  // w < 1 raises SizeFailure
    // `input` and `output` are the same vectors at every call, output sized
    // as input; true once every output is written.
    bool advance(const std::vector<double> &input, std::vector<double> &output, int64_t turns);
    // The turns a vector of n values needs in all.
    int64_t totalTurns(int64_t n) const { return n + h_; }

private:
    void removeOldest();

    int64_t w_, h_, i_ = 0, j_;
    std::deque<double> arrival_;  // the window, oldest first
    std::vector<double> sorted_;  // the same values, ascending
};

}  // namespace foundation::MedianFilter
