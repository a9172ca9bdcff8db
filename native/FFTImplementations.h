// The two FFT implementations the facade chooses from, as plain classes: the
// facade holds one of them by value and calls its transforms directly. Both
// offer the same operations, templated on the precision T (double or float):
// forward, forwardInterleaved, forwardPolar, forwardMagnitude, inverse,
// inverseInterleaved, inversePolar, inverseCepstral, with the arrays and the
// contract documented in native/FFT.h; size(), precisions (bit 0 single,
// bit 1 double), initDouble() and initFloat().
#pragma once

#include "native/platform/RealFFT.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace kestrum::FFTs {

// The tables of each precision, made at the first transform of that precision
// (or by an explicit init) and kept until the owner goes. Each table type is
// built from the size alone. Both implementations derive from it.
template <typename ForDouble, typename ForFloat>
class PerPrecision {
public:
    explicit PerPrecision(int size) : m_size(size) {}

    int size() const { return m_size; }
    void initDouble() { tables<double>(); }
    void initFloat() { tables<float>(); }

protected:
    template <typename T>
    auto &tables() {
        if constexpr (std::is_same_v<T, double>) {
            return made(m_double);
        } else {
            return made(m_float);
        }
    }

private:
    template <typename Table>
    Table &made(std::unique_ptr<Table> &table) {
        if (!table) table = std::make_unique<Table>(m_size);
        return *table;
    }

    int m_size;
    std::unique_ptr<ForDouble> m_double;
    std::unique_ptr<ForFloat> m_float;
};

// The FFT for powers of two from 4 upward ("vdsp", the name of the
// vector-library FFT it stands for), over our FFTW layer: the layer gives the
// unscaled spectrum as interleaved bins; the operations here only rearrange it.
class D_VDSP : public PerPrecision<platform::RealFFT<double>, platform::RealFFT<float>> {
public:
    static constexpr int precisions = 3;

    using PerPrecision::PerPrecision;

    template <typename T>
    void forward(const T *realIn, T *realOut, T *imagOut) {
        auto &f = tables<T>();
        const T *s = f.forward(realIn);
        for (int k = 0; k < f.bins(); ++k) {
            realOut[k] = s[2 * k];
            imagOut[k] = s[2 * k + 1];
        }
    }

    template <typename T>
    void forwardInterleaved(const T *realIn, T *complexOut) {
        tables<T>().forward(realIn, complexOut);
    }

    template <typename T>
    void forwardPolar(const T *realIn, T *magOut, T *phaseOut) {
        auto &f = tables<T>();
        const T *s = f.forward(realIn);
        for (int k = 0; k < f.bins(); ++k) {
            const T re = s[2 * k], im = s[2 * k + 1];
            magOut[k] = std::sqrt(re * re + im * im);
            phaseOut[k] = std::atan2(im, re);
        }
    }

    template <typename T>
    void forwardMagnitude(const T *realIn, T *magOut) {
        auto &f = tables<T>();
        platform::RealFFT<T>::magnitudes(f.forward(realIn), f.bins(), magOut);
    }

    template <typename T>
    void inverse(const T *realIn, const T *imagIn, T *realOut) {
        auto &f = tables<T>();
        T *s = f.spectrum();
        for (int k = 0; k < f.bins(); ++k) {
            s[2 * k] = realIn[k];
            s[2 * k + 1] = imagIn[k];
        }
        f.inverse(realOut);
    }

    template <typename T>
    void inverseInterleaved(const T *complexIn, T *realOut) {
        auto &f = tables<T>();
        std::memcpy(f.spectrum(), complexIn, 2 * static_cast<size_t>(f.bins()) * sizeof(T));
        f.inverse(realOut);
    }

    template <typename T>
    void inversePolar(const T *magIn, const T *phaseIn, T *realOut) {
        auto &f = tables<T>();
        T *s = f.spectrum();
        for (int k = 0; k < f.bins(); ++k) {
            s[2 * k] = magIn[k] * std::cos(phaseIn[k]);
            s[2 * k + 1] = magIn[k] * std::sin(phaseIn[k]);
        }
        f.inverse(realOut);
    }

    // The single-precision form adds the float nearest to 1e-6.
    template <typename T>
    void inverseCepstral(const T *magIn, T *cepOut) {
        auto &f = tables<T>();
        T *s = f.spectrum();
        for (int k = 0; k < f.bins(); ++k) {
            s[2 * k] = std::log(magIn[k] + static_cast<T>(1e-6));
            s[2 * k + 1] = 0;
        }
        f.inverse(cepOut);
    }
};

// The plain DFT's tables and workspace for one precision, all in doubles.
class DFT {
public:
    // Throws std::length_error for a negative size.
    explicit DFT(int n);

    int bins() const { return m_bins; }

    // emit(k, re, im) for each bin k of the forward transform of x.
    template <typename T, typename Emit>
    void forward(const T *x, Emit emit) const {
        for (int k = 0; k < m_bins; ++k) {
            double re = 0.0, im = 0.0;
            if (m_n >= 1) {
                const double *c = &m_cos[static_cast<size_t>(k) * m_n];
                const double *s = &m_sin[static_cast<size_t>(k) * m_n];
                for (int j = 0; j < m_n; ++j) re += static_cast<double>(x[j]) * c[j];
                for (int j = 0; j < m_n; ++j) im += -static_cast<double>(x[j]) * s[j];
            }
            emit(k, re, im);
        }
    }

    // The inverse of the bins bin(k) -> {re, im}, k < bins(), into out[n];
    // the bins above are the conjugates of those below.
    template <typename T, typename Bin>
    void inverse(Bin bin, T *out) {
        for (int k = 0; k < m_bins && k < m_n; ++k) {
            const auto [re, im] = bin(k);
            m_real[k] = re;
            m_imag[k] = im;
        }
        for (int k = m_bins; k < m_n; ++k) {
            const auto [re, im] = bin(m_n - k);
            m_real[k] = re;
            m_imag[k] = -im;
        }
        for (int j = 0; j < m_n; ++j) {
            const double *c = &m_cos[static_cast<size_t>(j) * m_n];
            const double *s = &m_sin[static_cast<size_t>(j) * m_n];
            double sum = 0.0;
            for (int k = 0; k < m_n; ++k) sum += m_real[k] * c[k];
            for (int k = 0; k < m_n; ++k) sum += -m_imag[k] * s[k];
            out[j] = static_cast<T>(sum);
        }
    }

private:
    int m_n;
    int m_bins;
    std::vector<double> m_sin;  // sin(2 pi i j / n), row i
    std::vector<double> m_cos;
    std::vector<double> m_real;  // the full spectrum during an inverse
    std::vector<double> m_imag;
};

// The plain DFT ("dft"): direct sums over sine and cosine tables of n x n
// values, for any size n >= 0. Both precisions compute in doubles; sums run
// in increasing index order.
class D_DFT : public PerPrecision<DFT, DFT> {
public:
    // Double precision only, although the single-precision operations work.
    static constexpr int precisions = 2;

    using PerPrecision::PerPrecision;

    template <typename T>
    void forward(const T *in, T *realOut, T *imagOut) {
        tables<T>().forward(in, [&](int k, double re, double im) {
            realOut[k] = static_cast<T>(re);
            imagOut[k] = static_cast<T>(im);
        });
    }

    template <typename T>
    void forwardInterleaved(const T *in, T *complexOut) {
        tables<T>().forward(in, [&](int k, double re, double im) {
            complexOut[2 * k] = static_cast<T>(re);
            complexOut[2 * k + 1] = static_cast<T>(im);
        });
    }

    // Magnitude and phase from the parts as stored in T.
    template <typename T>
    void forwardPolar(const T *in, T *magOut, T *phaseOut) {
        tables<T>().forward(in, [&](int k, double re, double im) {
            const T r = static_cast<T>(re), i = static_cast<T>(im);
            magOut[k] = std::sqrt(r * r + i * i);
            phaseOut[k] = std::atan2(i, r);
        });
    }

    template <typename T>
    void forwardMagnitude(const T *in, T *magOut) {
        tables<T>().forward(
            in, [&](int k, double re, double im) { magOut[k] = static_cast<T>(std::sqrt(re * re + im * im)); });
    }

    template <typename T>
    void inverse(const T *realIn, const T *imagIn, T *realOut) {
        tables<T>().inverse(
            [&](int k) { return Bin{static_cast<double>(realIn[k]), static_cast<double>(imagIn[k])}; }, realOut);
    }

    template <typename T>
    void inverseInterleaved(const T *complexIn, T *realOut) {
        tables<T>().inverse(
            [&](int k) {
                return Bin{static_cast<double>(complexIn[2 * k]), static_cast<double>(complexIn[2 * k + 1])};
            },
            realOut);
    }

    template <typename T>
    void inversePolar(const T *magIn, const T *phaseIn, T *realOut) {
        DFT &d = tables<T>();
        std::vector<Bin> bins(static_cast<size_t>(d.bins()));
        for (int k = 0; k < d.bins(); ++k) {
            const double m = magIn[k], p = phaseIn[k];
            bins[k] = Bin{m * std::cos(p), m * std::sin(p)};
        }
        d.inverse([&](int k) { return bins[k]; }, realOut);
    }

    // The logarithm is taken in doubles and rounded to T before the inverse.
    template <typename T>
    void inverseCepstral(const T *magIn, T *cepOut) {
        DFT &d = tables<T>();
        std::vector<Bin> bins(static_cast<size_t>(d.bins()));
        for (int k = 0; k < d.bins(); ++k) {
            bins[k] = Bin{static_cast<double>(static_cast<T>(std::log(static_cast<double>(magIn[k]) + 1e-6))), 0.0};
        }
        d.inverse([&](int k) { return bins[k]; }, cepOut);
    }

private:
    struct Bin {
        double re;
        double im;
    };
};

}  // namespace kestrum::FFTs
