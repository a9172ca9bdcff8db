// Complex vectors: immutable vectors of doubles holding complex values as
// interleaved real and imaginary parts (value k at doubles 2k and 2k + 1).
// A complex slice is a window on such a vector counted in doubles; it stands
// for complex values only when its start and length are both even.
#pragma once

#include <functional>

#include "foundation/MatrixRep.h"

namespace foundation::ComplexVector {

// The vector of n values f(0), ..., f(n - 1), f called in index order.
// 2n overflowing raises OverflowFailure; a negative n SizeFailure.
SharedVector<double> tabulate(int64_t n, const std::function<Complex(int64_t)> &f);

// Value k of v (SubscriptFailure when its doubles lie outside v).
Complex sub(const std::vector<double> &v, int64_t k);

// The checks made before a vector or slice is read as complex values: an odd
// length fails with "Argument vector must have even length", an odd start with
// "Argument slice must begin at even element in complex interleaved vector".
void checkEvenLength(const ElementSlice<double> &s);
void checkEvenStart(const ElementSlice<double> &s);

// The magnitude sqrt(re^2 + im^2) of every value of a complex slice.
SharedVector<double> magnitudes(const ElementSlice<double> &s);
SharedVector<double> magnitudes(const SharedVector<double> &v);

// The constants 1 + 0i and 0 + 0i as one-value vectors.
const SharedVector<double> &one();
const SharedVector<double> &zero();

// The value-by-value quotient numerator / denominator of two complex slices
// (counted in doubles). Both lengths must be even and equal, both starts even
// and both slices inside their vectors.
SharedVector<double> divide(const ElementSlice<double> &numerator, const ElementSlice<double> &denominator);
SharedVector<double> divide(const SharedVector<double> &numerator, const SharedVector<double> &denominator);

// A window on the whole of v.
inline ElementSlice<double> whole(const SharedVector<double> &v) {
    return ElementSlice<double>{0, static_cast<int64_t>(v->size()), v};
}

}  // namespace foundation::ComplexVector
