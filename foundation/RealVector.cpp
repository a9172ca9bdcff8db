/*
 * Normalises real vectors and computes one term of a convolution or the summed lobe around a peak.
 * normalise and normaliseInto scale by a factor chosen by mode; normaliseL1 scales to a unit
 * absolute sum unless that sum is below a threshold, and normaliseRowsL1 applies it to each row of
 * a row-major matrix. Vectors longer than INT_MAX throw OverflowFailure since the kernels take int
 * counts.
 */
#include "foundation/Vector.h"

#include <climits>
#include <cmath>

#include "foundation/VectorKernels.h"

namespace foundation {

namespace {

// The sum of absolute values, formed by the vector kernels.
double absoluteSum(const std::vector<double> &v, int n) {
    std::vector<double> scratch(v.size());
    vectors::abs(scratch.data(), v.data(), 0, n);
    return vectors::sum(scratch.data(), 0, n);
}

}  // namespace

std::vector<double> RealVector::normalise(const std::vector<double> &v, uint8_t mode) {
    std::vector<double> out;
    normaliseInto(v, mode, out);
    return out;
}

void RealVector::normaliseInto(const std::vector<double> &v, uint8_t mode, std::vector<double> &out) {
    if (v.size() > static_cast<size_t>(INT_MAX)) throw OverflowFailure();
    const int n = static_cast<int>(v.size());
    double factor = 1.0;
    if (mode == 0) {
        if (v.empty()) throw SubscriptFailure();
        double m = std::abs(v.front());
        for (double x : v)
            if (std::abs(x) > m) m = std::abs(x);
        // Mode 0 maps the largest magnitude m to log10(1 + m): m = 9 gives factor 1/9, so 9
        // becomes 1.
        if (m > 0.0) factor = std::log10(1.0 + m) / m;
    } else if (mode == 1) {
        // Mode 1 makes the absolute values sum to 1; other modes and zero sums keep factor 1.
        double s = absoluteSum(v, n);
        if (s > 0.0) factor = 1.0 / s;
    }
    out.resize(v.size());
    vectors::scale(out.data(), v.data(), 0, n, factor);
}

std::vector<double> RealVector::normaliseL1(const std::vector<double> &v, double t) {
    if (v.size() > static_cast<size_t>(INT_MAX)) throw OverflowFailure();
    const int n = static_cast<int>(v.size());
    double s = absoluteSum(v, n);
    std::vector<double> out(v.size(), 0.0);
    // A sum below t gives a zero vector of the same length.
    if (s < t) return out;
    double again = absoluteSum(v, n);
    double factor = again > 0 ? 1.0 / again : 1.0;
    vectors::scale(out.data(), v.data(), 0, n, factor);
    return out;
}

RealMatrix RealVector::normaliseRowsL1(const std::vector<SharedVector<double>> &vectors) {
    std::vector<SharedVector<double>> rows;
    rows.reserve(vectors.size());
    for (const auto &v : vectors) rows.push_back(share(normaliseL1(*v, normaliseThreshold)));
    return RealMatrix::fromVectorList(rows, StorageOrder::RowMajor);
}

double RealVector::convolveAt(const std::vector<double> &a, const std::vector<double> &b, int64_t la, int64_t lb,
                              int64_t k) {
    // Terms need 0 <= j < la and 0 <= k - j < lb: la = 3, lb = 2, k = 2 gives a[1]*b[1] +
    // a[2]*b[0]; a k with no such j gives 0.
    int64_t j0 = std::min(k, Checked::sub(la, 1));
    int64_t na = static_cast<int64_t>(a.size());
    int64_t nb = static_cast<int64_t>(b.size());
    // The terms run from j0 down to the first j with j < 0 or k - j >= lb;
    // they are added from the smallest j upwards.
    int64_t jLow = j0 + 1;
    for (int64_t j = j0; j >= 0 && Checked::sub(k, j) < lb; --j) {
        // Each index is checked against the vectors' sizes before the sum reads any element.
        if (!Checked::below(j, na) || !Checked::below(k - j, nb)) throw SubscriptFailure();
        jLow = j;
    }
    double sum = 0.0;
    for (int64_t j = jLow; j <= j0; ++j) {
        sum += a[static_cast<size_t>(j)] * b[static_cast<size_t>(k - j)];
    }
    return sum;
}

double RealVector::peakLobeSum(const std::vector<double> &v, int64_t i) {
    int64_t n = static_cast<int64_t>(v.size());
    if (!Checked::below(i, n)) throw SubscriptFailure();
    double x = v[static_cast<size_t>(i)];
    // x must be strictly above its left neighbour and not below its right one, else the sum is 0.
    if (i > 0) {
        double y = v[static_cast<size_t>(i - 1)];
        if (std::isnan(x) || std::isnan(y)) throw UnorderedFailure();
        if (!(y < x)) return 0.0;
    }
    if (Checked::add(i, 1) < n) {
        double y = v[static_cast<size_t>(i + 1)];
        if (std::isnan(x) || std::isnan(y)) throw UnorderedFailure();
        if (x < y) return 0.0;
    }
    double sum = x;
    // Each side adds elements while the next one is smaller and always adds an end element: [1, 5,
    // 3, 2, 4] at i = 1 gives 5 + 3 + 1 = 9.
    for (int64_t j = i + 1; j < n; ++j) {
        double here = v[static_cast<size_t>(j)];
        if (j == n - 1) {
            sum += here;
            break;
        }
        if (!(v[static_cast<size_t>(j + 1)] < here)) break;
        sum += here;
    }
    for (int64_t j = i - 1; j >= 0; --j) {
        double here = v[static_cast<size_t>(j)];
        if (j == 0) {
            sum += here;
            break;
        }
        if (!(v[static_cast<size_t>(j - 1)] < here)) break;
        sum += here;
    }
    return sum;
}

}  // namespace foundation
