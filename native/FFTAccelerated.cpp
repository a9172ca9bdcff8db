// The power-of-two FFT over our FFTW layer: the layer gives the unscaled
// spectrum as interleaved bins; the operations here only rearrange it. It
// keeps the identifier "vdsp" of the vector-library FFT it stands for.
#include "native/FFTImplementations.h"
#include "native/platform/RealFFT.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kestrum::FFTs {

namespace {

// Owns at most one RealFFT per precision and creates each only when first needed. Every operation
// fetches its transform through fft<T>() and then only moves values between the caller's arrays
// and the layer's interleaved buffer, laid out as re at 2k and im at 2k + 1.
class D_VDSP : public FFTImplOf<D_VDSP> {
public:
    explicit D_VDSP(int size) : m_size(size) {}

    // Per the precision bits (bit 0 single, bit 1 double), 3 reports both precisions.
    int getSupportedPrecisions() const override { return 3; }
    int getSize() const override { return m_size; }

    void initDouble() override {
        // Repeated calls keep the existing object, so its buffer and plan survive.
        if (!m_double) m_double = std::make_unique<platform::RealFFT<double>>(m_size);
    }
    void initFloat() override {
        if (!m_float) m_float = std::make_unique<platform::RealFFT<float>>(m_size);
    }

    template <typename T>
    void doForward(const T *realIn, T *realOut, T *imagOut) {
        auto &f = fft<T>();
        const T *s = f.forward(realIn);
        // Splits the interleaved result into two arrays. With n = 8 the contract gives h + 1 = 5
        // bins, so s[0..9] fill realOut[0..4] and imagOut[0..4].
        for (int k = 0; k < f.bins(); ++k) {
            realOut[k] = s[2 * k];
            imagOut[k] = s[2 * k + 1];
        }
    }

    template <typename T>
    void doForwardInterleaved(const T *realIn, T *complexOut) {
        // The layer writes straight into complexOut, with no pass through the layer's own buffer
        // here.
        fft<T>().forward(realIn, complexOut);
    }

    template <typename T>
    void doForwardPolar(const T *realIn, T *magOut, T *phaseOut) {
        auto &f = fft<T>();
        const T *s = f.forward(realIn);
        for (int k = 0; k < f.bins(); ++k) {
            const T re = s[2 * k], im = s[2 * k + 1];
            magOut[k] = std::sqrt(re * re + im * im);
            phaseOut[k] = std::atan2(im, re);
        }
    }

    template <typename T>
    void doForwardMagnitude(const T *realIn, T *magOut) {
        auto &f = fft<T>();
        // Uses the same magnitude kernel that FFT::magnitudes exposes, applied to the layer's
        // result.
        platform::RealFFT<T>::magnitudes(f.forward(realIn), f.bins(), magOut);
    }

    template <typename T>
    void doInverse(const T *realIn, const T *imagIn, T *realOut) {
        auto &f = fft<T>();
        // The spectrum buffer belongs to the transform object, so it is overwritten on every
        // inverse of that precision; the caller's inputs are only read.
        T *s = f.spectrum();
        for (int k = 0; k < f.bins(); ++k) {
            s[2 * k] = realIn[k];
            s[2 * k + 1] = imagIn[k];
        }
        f.inverse(realOut);
    }

    template <typename T>
    void doInverseInterleaved(const T *complexIn, T *realOut) {
        auto &f = fft<T>();
        // Copies 2 * bins values of T, so complexIn must hold 2 (h + 1) values.
        std::memcpy(f.spectrum(), complexIn, 2 * static_cast<size_t>(f.bins()) * sizeof(T));
        f.inverse(realOut);
    }

    template <typename T>
    void doInversePolar(const T *magIn, const T *phaseIn, T *realOut) {
        auto &f = fft<T>();
        T *s = f.spectrum();
        for (int k = 0; k < f.bins(); ++k) {
            // For example, m = 2 and p = 0 give the bin (2, 0).
            s[2 * k] = magIn[k] * std::cos(phaseIn[k]);
            s[2 * k + 1] = magIn[k] * std::sin(phaseIn[k]);
        }
        f.inverse(realOut);
    }

    // The single-precision form adds the float nearest to 1e-6.
    template <typename T>
    void doInverseCepstral(const T *magIn, T *cepOut) {
        auto &f = fft<T>();
        T *s = f.spectrum();
        for (int k = 0; k < f.bins(); ++k) {
            // A zero magnitude yields log(1e-6), about -13.8, instead of minus infinity. The
            // imaginary part is cleared, so only the log magnitude is inverted.
            s[2 * k] = std::log(magIn[k] + static_cast<T>(1e-6));
            s[2 * k + 1] = 0;
        }
        f.inverse(cepOut);
    }

private:
    template <typename T>
    platform::RealFFT<T> &fft() {
        return preparedFor<T>(*this, m_double, m_float);
    }

    int m_size;
    std::unique_ptr<platform::RealFFT<double>> m_double;
    std::unique_ptr<platform::RealFFT<float>> m_float;
};

}  // namespace

// Returns the new object as an FFTImpl owned by the caller; the size is not checked here.
std::unique_ptr<FFTImpl> makeAccelerated(int size) { return std::make_unique<D_VDSP>(size); }

}  // namespace kestrum::FFTs
