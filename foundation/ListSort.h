// Sorting: a natural merge sort of lists by a caller's precedence test, and an
// in-place sort of indices by a real key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "foundation/Failure.h"

namespace foundation {

namespace ListSort {

// The elements of `list` ordered by `before(x, y)` (true when x must come
// before y). The input is cut into runs already in order or in reverse order
// (a reverse run is stored reversed), and runs are merged in a fixed schedule,
// so elements that `before` leaves unordered always end up in the same order:
// ties inside an ascending run keep their input order, inside a reversed run
// they are reversed, and on a merge the run from later in the input goes
// first.
template <class T, class Before> std::vector<T> sort(const std::vector<T> &list, Before before) {
    if (list.size() < 2) return list;
    // Runs, the most recently completed first.
    std::vector<std::vector<T>> runs;
    size_t i = 0;
    const size_t n = list.size();
    while (i < n) {
        std::vector<T> run{list[i]};
        if (i + 1 == n) {
            runs.push_back(std::move(run));
            break;
        }
        const T &a = list[i];
        const T &b = list[i + 1];
        run.push_back(b);
        size_t next = i + 2;
        if (before(b, a)) {
            while (next < n && !before(run.back(), list[next])) run.push_back(list[next++]);
            std::reverse(run.begin(), run.end());
        } else {
            while (next < n && !before(list[next], run.back())) run.push_back(list[next++]);
        }
        runs.push_back(std::move(run));
        i = next;
    }
    if (runs.size() == 1) return std::move(runs.front());

    auto merge = [&before](const std::vector<T> &x, const std::vector<T> &y) {
        std::vector<T> out;
        out.reserve(x.size() + y.size());
        size_t ix = 0;
        size_t iy = 0;
        while (ix < x.size() && iy < y.size()) {
            if (before(y[iy], x[ix])) {
                out.push_back(y[iy++]);
            } else {
                out.push_back(x[ix++]);
            }
        }
        out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(ix), x.end());
        out.insert(out.end(), y.begin() + static_cast<std::ptrdiff_t>(iy), y.end());
        return out;
    };

    // The run list as the schedule reads it: front = most recent. `runs` holds
    // them oldest first, so take from the back.
    std::vector<std::vector<T>> rest(std::make_move_iterator(runs.rbegin()), std::make_move_iterator(runs.rend()));
    std::vector<T> x = std::move(rest[0]);
    std::vector<T> y = std::move(rest[1]);
    rest.erase(rest.begin(), rest.begin() + 2);
    std::vector<std::vector<T>> out;  // merged runs, most recent first
    for (;;) {
        std::vector<T> m = merge(x, y);
        if (rest.empty()) {
            if (out.empty()) return m;
            x = std::move(m);
            y = std::move(out.front());
            rest.assign(std::make_move_iterator(out.begin() + 1), std::make_move_iterator(out.end()));
            out.clear();
        } else if (rest.size() == 1) {
            x = std::move(rest.front());
            y = std::move(m);
            rest = std::move(out);
            out.clear();
        } else {
            out.insert(out.begin(), std::move(m));
            x = std::move(rest[0]);
            y = std::move(rest[1]);
            rest.erase(rest.begin(), rest.begin() + 2);
        }
    }
}

}  // namespace ListSort

namespace Sort {

// Sorts `indices` by keys[index], largest first (insertion sort below 7
// elements, quicksort above); the order of equal keys is not fixed. An index
// outside `keys` raises SubscriptFailure.
void indicesByKey(std::vector<int64_t> &indices, std::span<const double> keys);

// The indices 0 .. keys.size() - 1 sorted by their keys, largest first.
std::vector<int64_t> indicesByKey(std::span<const double> keys);

}  // namespace Sort

}  // namespace foundation
