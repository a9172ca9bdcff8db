#include "foundation/ComplexVector.h"

#include "foundation/ComplexMatrix.h"

namespace foundation {

namespace {

bool odd(int64_t n) { return n % 2 != 0; }

}  // namespace

SharedVector<double> ComplexVector::tabulate(int64_t n, const std::function<Complex(int64_t)> &f) {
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
    if (odd(s.length)) throw Fail("Argument vector must have even length");
}

void ComplexVector::checkEvenStart(const ElementSlice<double> &s) {
    if (odd(s.start)) throw Fail("Argument slice must begin at even element in complex interleaved vector");
}

SharedVector<double> ComplexVector::magnitudes(const ElementSlice<double> &s) {
    checkEvenLength(s);
    checkEvenStart(s);
    if (s.start < 0 || s.length < 0 || s.start > static_cast<int64_t>(s.vector->size()) ||
        s.length > static_cast<int64_t>(s.vector->size()) - s.start) {
        throw SubscriptFailure();
    }
    return share(complexMagnitudes(s.data(), s.length / 2));
}

SharedVector<double> ComplexVector::magnitudes(const SharedVector<double> &v) { return magnitudes(whole(v)); }

const SharedVector<double> &ComplexVector::one() {
    static const SharedVector<double> v = share(std::vector<double>{1.0, 0.0});
    return v;
}

const SharedVector<double> &ComplexVector::zero() {
    static const SharedVector<double> v = share(std::vector<double>{0.0, 0.0});
    return v;
}

}  // namespace foundation
