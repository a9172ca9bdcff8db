/*
 * Helpers over double vectors holding interleaved complex values, with slices given in doubles.
 * tabulate fills 2n doubles from a function of the element index. magnitudes and divide check a
 * slice for even length, even start and lying inside its vector before passing 32-bit offsets and
 * counts to the vector kernels. one and zero return shared constants built on first use.
 */
#include "foundation/ComplexVector.h"

#include <climits>

#include "foundation/ComplexMatrix.h"
#include "foundation/VectorKernels.h"

namespace foundation {

namespace {

bool odd(int64_t n) { return n % 2 != 0; }

// Offsets and counts handed to the vector kernels are 32-bit.
int toInt(int64_t n) {
    if (n < INT_MIN || n > INT_MAX) throw OverflowFailure();
    return static_cast<int>(n);
}

void checkInside(const ElementSlice<double> &s) {
    int64_t size = static_cast<int64_t>(s.vector->size());
    // Compares the length with size - start rather than adding, so the sum cannot overflow: size
    // 10, start 8, length 4 fails since 4 > 2.
    if (s.start < 0 || s.length < 0 || s.start > size || s.length > size - s.start) throw SubscriptFailure();
}

}  // namespace

SharedVector<double> ComplexVector::tabulate(int64_t n, const std::function<Complex(int64_t)> &f) {
    // A negative n raises SizeFailure before anything is allocated.
    int64_t doubles = Checked::mul(n, 2);
    if (n < 0) throw SizeFailure();
    std::vector<double> v(static_cast<size_t>(doubles), 0.0);
    for (int64_t k = 0; k < n; ++k) {
        Complex c = f(k);
        v[static_cast<size_t>(2 * k)] = c.re;
        v[static_cast<size_t>(2 * k + 1)] = c.im;
    }
    return share(std::move(v));
}

Complex ComplexVector::sub(const std::vector<double> &v, int64_t k) {
    return ElementStore<Complex>::at(v, k);
}

void ComplexVector::checkEvenLength(const ElementSlice<double> &s) {
    // A slice of an odd number of doubles cannot hold whole complex values.
    if (odd(s.length)) throw Fail("Argument vector must have even length");
}

void ComplexVector::checkEvenStart(const ElementSlice<double> &s) {
    if (odd(s.start)) throw Fail("Argument slice must begin at even element in complex interleaved vector");
}

SharedVector<double> ComplexVector::magnitudes(const ElementSlice<double> &s) {
    checkEvenLength(s);
    checkEvenStart(s);
    checkInside(s);
    // One magnitude per complex value: a slice of 8 doubles gives 4.
    std::vector<double> out(static_cast<size_t>(s.length / 2));
    vectors::cartesianInterleavedToMagnitudes(out.data(), s.vector->data(), toInt(s.start), toInt(s.length / 2));
    return share(std::move(out));
}

SharedVector<double> ComplexVector::magnitudes(const SharedVector<double> &v) { return magnitudes(whole(v)); }

SharedVector<double> ComplexVector::divide(const ElementSlice<double> &numerator,
                                          const ElementSlice<double> &denominator) {
    checkEvenLength(numerator);
    // Lengths are compared in doubles, after the numerator is known to be even.
    if (numerator.length != denominator.length) throw Fail("Argument vectors must be of equal length");
    checkEvenStart(numerator);
    checkEvenStart(denominator);
    // Both windows must lie inside their vectors before the kernel reads them.
    checkInside(numerator);
    checkInside(denominator);
    int64_t n = numerator.length;
    // An empty slice returns the shared empty vector without calling the kernel.
    if (n == 0) return emptyVector<double>();
    std::vector<double> out(static_cast<size_t>(n), 0.0);
    // Starts are halved to complex elements here: a start of 6 doubles becomes element 3, with n /
    // 2 elements.
    vectors::divideCartesianInterleaved(out.data(), numerator.vector->data(), toInt(numerator.start / 2),
                                   denominator.vector->data(), toInt(denominator.start / 2), toInt(n / 2));
    return share(std::move(out));
}

SharedVector<double> ComplexVector::divide(const SharedVector<double> &numerator,
                                          const SharedVector<double> &denominator) {
    return divide(whole(numerator), whole(denominator));
}

const SharedVector<double> &ComplexVector::one() {
    // Built once on first call; every call returns the same shared vector.
    static const SharedVector<double> v = share(std::vector<double>{1.0, 0.0});
    return v;
}

const SharedVector<double> &ComplexVector::zero() {
    static const SharedVector<double> v = share(std::vector<double>{0.0, 0.0});
    return v;
}

}  // namespace foundation
