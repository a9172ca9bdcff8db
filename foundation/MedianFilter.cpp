#include "foundation/MedianFilter.h"

#include <algorithm>
#include <deque>

#include "foundation/Failure.h"

namespace foundation {

std::vector<double> MedianFilter::filter(const std::vector<double> &input, int64_t w) {
    if (w < 1) throw SizeFailure();
    const int64_t n = static_cast<int64_t>(input.size());
    const int64_t h = w / 2;
    std::vector<double> output(static_cast<size_t>(n), 0.0);
    std::deque<double> arrival;   // the window, oldest first
    std::vector<double> sorted;   // the same values, ascending

    auto removeOldest = [&] {
        if (arrival.empty()) throw Fail("MedianFilter: internal error: value missing in sorted vector");
        double x = arrival.front();
        arrival.pop_front();
        auto at = std::lower_bound(sorted.begin(), sorted.end(), x);
        if (at == sorted.end() || !(*at >= x)) {
            throw Fail("MedianFilter: internal error: value missing in sorted vector");
        }
        sorted.erase(at);
    };

    int64_t i = 0;
    for (int64_t j = -h; j != n; ++i, ++j) {
        if (i < n) {
            if (static_cast<int64_t>(arrival.size()) == w) removeOldest();
            double x = input[static_cast<size_t>(i)];
            arrival.push_back(x);
            sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), x), x);
        } else if (i >= w) {
            removeOldest();
        }
        if (j >= 0) output[static_cast<size_t>(j)] = sorted[sorted.size() / 2];
    }
    return output;
}

}  // namespace foundation
