// Inputs for comparing the instruction-set levels of a kernel bit for bit:
// values over wide exponents with the special ones among them (zeros of both
// signs, subnormals, squares that overflow or vanish, infinities, NaN), and a
// bitwise comparison that holds NaN equal to the same NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace testsupport {

template <typename T>
std::vector<T> awkwardValues(size_t n, uint64_t seed, bool specials = true) {
    const T inf = std::numeric_limits<T>::infinity();
    const T special[] = {T(0),
                         T(-0.0),
                         std::numeric_limits<T>::denorm_min(),
                         -std::numeric_limits<T>::min() / T(4),
                         std::numeric_limits<T>::max() / T(3),
                         inf,
                         -inf,
                         std::numeric_limits<T>::quiet_NaN(),
                         T(3),
                         T(-4)};
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = specials && gen() % 6 == 0 ? special[gen() % std::size(special)]
                                           : T(std::ldexp(mantissa(gen), exponent(gen)));
    return v;
}

template <typename T>
bool sameBits(const T *a, const T *b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

template <typename T>
bool sameBits(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() && sameBits(a.data(), b.data(), a.size());
}

// The same bits value by value, except that a NaN may meet any NaN (for a
// kernel whose forms may pick another of two NaN operands).
template <typename T>
bool sameBitsOrBothNaN(const T *a, const T *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && !sameBits(a + i, b + i, 1)) return false;
    return true;
}

}  // namespace testsupport
