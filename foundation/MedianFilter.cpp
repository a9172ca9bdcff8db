/*
 * Computes a running median by keeping the window twice: in arrival order, to know which value
 * leaves next, and sorted, to read the median. The input index i_ runs h ahead of the output index
 * j_. Each turn admits input i_, or past the input's end only lets the oldest value leave, and
 * writes output j_ once it is non-negative.
 */
#include "foundation/MedianFilter.h"

#include <algorithm>
#include <limits>

#include "foundation/Failure.h"

namespace foundation {

MedianFilter::Stepper::Stepper(int64_t w) : w_(w), h_(w / 2), j_(-(w / 2)) {
    if (w < 1) throw SizeFailure();
}

void MedianFilter::Stepper::removeOldest() {
    if (arrival_.empty()) throw Fail("MedianFilter: internal error: value missing in sorted vector");
    const double x = arrival_.front();
    arrival_.pop_front();
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), x);
    // A value that was inserted always compares equal to some stored value, so a failed match
    // means x never compared as equal.
    if (at == sorted_.end() || !(*at >= x)) throw Fail("MedianFilter: internal error: value missing in sorted vector");
    sorted_.erase(at);
}

bool MedianFilter::Stepper::advance(const std::vector<double> &input, std::vector<double> &output, int64_t turns) {
    const auto n = static_cast<int64_t>(input.size());
    for (; j_ != n && turns > 0; ++i_, ++j_, --turns) {
        if (i_ < n) {
            if (static_cast<int64_t>(arrival_.size()) == w_) removeOldest();
            const double x = input[static_cast<size_t>(i_)];
            arrival_.push_back(x);
            sorted_.insert(std::lower_bound(sorted_.begin(), sorted_.end(), x), x);
        } else if (i_ >= w_) {
            removeOldest();
        }
        // Example w = 4, h = 2: at i_ = 2, j_ = 0, the window holds inputs 0..2, and the output is
        // sorted_[1].
        if (j_ >= 0) output[static_cast<size_t>(j_)] = sorted_[sorted_.size() / 2];
    }
    return j_ == n;
}

std::vector<double> MedianFilter::filter(const std::vector<double> &input, int64_t w) {
    Stepper stepper(w);
    std::vector<double> output(input.size(), 0.0);
    stepper.advance(input, output, std::numeric_limits<int64_t>::max());
    return output;
}

}  // namespace foundation
