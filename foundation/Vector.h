// Helpers on plain vectors and on real vectors of doubles.
#pragma once

#include <functional>

#include "foundation/Matrix.h"

namespace foundation {

namespace Vector {

// The vector f(0), ..., f(n - 1), f called in index order; n < 0 raises
// SizeFailure.
template <class T> std::vector<T> tabulate(int64_t n, const std::function<T(int64_t)> &f) {
    if (n < 0) throw SizeFailure();
    std::vector<T> out;
    out.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) out.push_back(f(i));
    return out;
}

// The elements of all vectors in list order; the empty list gives the empty
// vector.
template <class T> std::vector<T> concat(const std::vector<SharedVector<T>> &vectors) {
    size_t total = 0;
    for (const auto &v : vectors) {
        if (__builtin_add_overflow(total, v->size(), &total) || total > static_cast<size_t>(INT64_MAX)) {
            throw SizeFailure();
        }
    }
    std::vector<T> out;
    out.reserve(total);
    for (const auto &v : vectors) out.insert(out.end(), v->begin(), v->end());
    return out;
}

// One segment of a vector: elements start .. start + length - 1 (to the end
// when the length is absent), with the caller's tag.
struct Segment {
    int64_t start = 0;
    int64_t tag = 0;
    std::optional<int64_t> length;
};

// One window on v per segment, in list order; a segment outside v raises
// SubscriptFailure.
template <class T> std::vector<ElementSlice<T>> sliceList(const SharedVector<T> &v, const std::vector<Segment> &segments) {
    const int64_t n = static_cast<int64_t>(v->size());
    std::vector<ElementSlice<T>> out;
    out.reserve(segments.size());
    for (const Segment &s : segments) {
        if (static_cast<uint64_t>(s.start) > static_cast<uint64_t>(n)) throw SubscriptFailure();
        int64_t length = s.length ? *s.length : n - s.start;
        if (static_cast<uint64_t>(length) > static_cast<uint64_t>(n - s.start)) throw SubscriptFailure();
        out.push_back(ElementSlice<T>{s.start, length, v});
    }
    return out;
}

}  // namespace Vector

namespace RealVector {

// v times one scale factor chosen by the mode: 0 scales the largest absolute
// value m to log10(1 + m) (factor log10(1 + m) / m, 1 when m is 0; an empty
// v raises SubscriptFailure); 1 scales the absolute values to sum to 1 (1 / s,
// 1 when the sum s is 0); any other mode gives a copy. A length beyond 32
// bits raises OverflowFailure.
std::vector<double> normalise(const std::vector<double> &v, uint8_t mode);
// The same into `out` (resized to v's length), for a caller that reuses it.
void normaliseInto(const std::vector<double> &v, uint8_t mode, std::vector<double> &out);

// The threshold of normaliseRowsL1.
inline constexpr double normaliseThreshold = 5e-05;

// v scaled so that its absolute values sum to 1; all zeros when that sum is
// below t. A length beyond 32 bits raises OverflowFailure.
std::vector<double> normaliseL1(const std::vector<double> &v, double t);

// A RowMajor matrix with one row per vector, each normalised with
// normaliseThreshold. An empty list or unequal lengths raise ShapeFailure.
RealMatrix normaliseRowsL1(const std::vector<SharedVector<double>> &vectors);

// Element k of the linear convolution of a[0 .. la - 1] with b[0 .. lb - 1].
// Terms whose indices lie outside a or b raise SubscriptFailure.
double convolveAt(const std::vector<double> &a, const std::vector<double> &b, int64_t la, int64_t lb, int64_t k);

// 0.0 when v[i] is not a local peak (a left neighbour not below it, or a right
// neighbour above it), else the peak plus the strictly falling runs on either
// side (a run that reaches an end of v includes the end element). A NaN
// neighbour of the candidate raises UnorderedFailure.
double peakLobeSum(const std::vector<double> &v, int64_t i);

}  // namespace RealVector

}  // namespace foundation
