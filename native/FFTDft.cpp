// The plain DFT's tables: sin and cos of 2 pi i j / n for every i, j < n.
#include "native/FFTImplementations.h"

#include <cmath>
#include <stdexcept>

namespace kestrum::FFTs {

DFT::DFT(int n) : m_n(n), m_bins(n / 2 + 1) {
    if (n < 0) throw std::length_error("DFT: negative size");
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
    m_sin.resize(cells);
    m_cos.resize(cells);
    m_real.resize(static_cast<size_t>(n));
    m_imag.resize(static_cast<size_t>(n));
    const double pi = 3.141592653589793;
    for (unsigned i = 0; i < static_cast<unsigned>(n); ++i) {
        for (unsigned j = 0; j < static_cast<unsigned>(n); ++j) {
            const double arg = (static_cast<double>(i) * static_cast<double>(j) * pi * 2) / n;
            m_sin[i * static_cast<size_t>(n) + j] = std::sin(arg);
            m_cos[i * static_cast<size_t>(n) + j] = std::cos(arg);
        }
    }
}

}  // namespace kestrum::FFTs
