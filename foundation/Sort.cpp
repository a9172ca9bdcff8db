#include "foundation/ListSort.h"

#include "foundation/MathUtil.h"

namespace foundation {

namespace {

struct ByKey {
    std::span<const double> keys;
    double key(int64_t index) const {
        if (!Checked::below(index, static_cast<int64_t>(keys.size()))) throw SubscriptFailure();
        return keys[static_cast<size_t>(index)];
    }
    // Whether a goes before b: a larger key. NaN keys compare false both ways.
    bool before(int64_t a, int64_t b) const { return key(a) > key(b); }
};

void insertionSort(std::vector<int64_t> &v, int64_t lo, int64_t hi, const ByKey &by) {
    for (int64_t i = lo + 1; i <= hi; ++i) {
        int64_t x = v[static_cast<size_t>(i)];
        int64_t j = i - 1;
        while (j >= lo && by.before(x, v[static_cast<size_t>(j)])) {
            v[static_cast<size_t>(j + 1)] = v[static_cast<size_t>(j)];
            --j;
        }
        v[static_cast<size_t>(j + 1)] = x;
    }
}

// Quicksort on [lo, hi] with the middle element as pivot; the partition loops
// stop at the pivot's key, so they stay inside the range even with NaN keys.
void quickSort(std::vector<int64_t> &v, int64_t lo, int64_t hi, const ByKey &by) {
    while (hi - lo + 1 >= 7) {
        double pivot = by.key(v[static_cast<size_t>(lo + (hi - lo) / 2)]);
        int64_t i = lo;
        int64_t j = hi;
        while (i <= j) {
            while (i <= hi && by.key(v[static_cast<size_t>(i)]) > pivot) ++i;
            while (j >= lo && pivot > by.key(v[static_cast<size_t>(j)])) --j;
            if (i <= j) {
                std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        }
        // Recurse into the smaller part, loop on the larger.
        if (j - lo < hi - i) {
            quickSort(v, lo, j, by);
            lo = i;
        } else {
            quickSort(v, i, hi, by);
            hi = j;
        }
    }
    insertionSort(v, lo, hi, by);
}

}  // namespace

void Sort::indicesByKey(std::vector<int64_t> &indices, std::span<const double> keys) {
    ByKey by{keys};
    for (int64_t index : indices) by.key(index);
    if (indices.size() < 2) return;
    quickSort(indices, 0, static_cast<int64_t>(indices.size()) - 1, by);
}

std::vector<int64_t> Sort::indicesByKey(std::span<const double> keys) {
    std::vector<int64_t> indices(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) indices[i] = static_cast<int64_t>(i);
    indicesByKey(indices, keys);
    return indices;
}

}  // namespace foundation
