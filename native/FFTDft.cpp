// The plain DFT: direct sums over precomputed tables, for any size. Sums run
// in increasing index order in doubles for both precisions.
#include "native/FFTImplementations.h"

#include <cmath>
#include <memory>
#include <type_traits>
#include <stdexcept>
#include <vector>

namespace kestrum::FFTs {

namespace {


class DFT {
public:
    explicit DFT(int n) : m_n(n), m_bins(n / 2 + 1) {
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

    int bins() const { return m_bins; }

private:
    int m_n;
    int m_bins;
    std::vector<double> m_sin;  // sin(2 pi i j / n), row i
    std::vector<double> m_cos;
    std::vector<double> m_real;  // the full spectrum during an inverse
    std::vector<double> m_imag;
};

struct Bin {
    double re;
    double im;
};

class D_DFT : public FFTImplOf<D_DFT> {
public:
    explicit D_DFT(int size) : m_size(size) {}

    int getSupportedPrecisions() const override { return 2; }
    int getSize() const override { return m_size; }

    void initDouble() override {
        if (!m_double) m_double = std::make_unique<DFT>(m_size);
    }
    void initFloat() override {
        if (!m_float) m_float = std::make_unique<DFT>(m_size);
    }

    template <typename T>
    void doForward(const T *in, T *realOut, T *imagOut) {
        dft<T>().forward(in, [&](int k, double re, double im) {
            realOut[k] = static_cast<T>(re);
            imagOut[k] = static_cast<T>(im);
        });
    }

    template <typename T>
    void doForwardInterleaved(const T *in, T *complexOut) {
        dft<T>().forward(in, [&](int k, double re, double im) {
            complexOut[2 * k] = static_cast<T>(re);
            complexOut[2 * k + 1] = static_cast<T>(im);
        });
    }

    // Magnitude and phase from the parts as stored in T.
    template <typename T>
    void doForwardPolar(const T *in, T *magOut, T *phaseOut) {
        dft<T>().forward(in, [&](int k, double re, double im) {
            const T r = static_cast<T>(re), i = static_cast<T>(im);
            magOut[k] = std::sqrt(r * r + i * i);
            phaseOut[k] = std::atan2(i, r);
        });
    }

    template <typename T>
    void doForwardMagnitude(const T *in, T *magOut) {
        dft<T>().forward(in,
                         [&](int k, double re, double im) { magOut[k] = static_cast<T>(std::sqrt(re * re + im * im)); });
    }

    template <typename T>
    void doInverse(const T *realIn, const T *imagIn, T *realOut) {
        dft<T>().inverse([&](int k) { return Bin{static_cast<double>(realIn[k]), static_cast<double>(imagIn[k])}; },
                         realOut);
    }

    template <typename T>
    void doInverseInterleaved(const T *complexIn, T *realOut) {
        dft<T>().inverse(
            [&](int k) { return Bin{static_cast<double>(complexIn[2 * k]), static_cast<double>(complexIn[2 * k + 1])}; },
            realOut);
    }

    template <typename T>
    void doInversePolar(const T *magIn, const T *phaseIn, T *realOut) {
        DFT &d = dft<T>();
        std::vector<Bin> bins(static_cast<size_t>(d.bins()));
        for (int k = 0; k < d.bins(); ++k) {
            const double m = magIn[k], p = phaseIn[k];
            bins[k] = Bin{m * std::cos(p), m * std::sin(p)};
        }
        d.inverse([&](int k) { return bins[k]; }, realOut);
    }

    // The logarithm is taken in doubles and rounded to T before the inverse.
    template <typename T>
    void doInverseCepstral(const T *magIn, T *cepOut) {
        DFT &d = dft<T>();
        std::vector<Bin> bins(static_cast<size_t>(d.bins()));
        for (int k = 0; k < d.bins(); ++k) {
            bins[k] = Bin{static_cast<double>(static_cast<T>(std::log(static_cast<double>(magIn[k]) + 1e-6))), 0.0};
        }
        d.inverse([&](int k) { return bins[k]; }, cepOut);
    }

private:
    template <typename T>
    DFT &dft() {
        return preparedFor<T>(*this, m_double, m_float);
    }

    int m_size;
    std::unique_ptr<DFT> m_double;
    std::unique_ptr<DFT> m_float;
};

}  // namespace

std::unique_ptr<FFTImpl> makePlainDFT(int size) { return std::make_unique<D_DFT>(size); }

}  // namespace kestrum::FFTs
