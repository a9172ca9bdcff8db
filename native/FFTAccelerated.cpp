// The power-of-two FFT over our FFTW layer: the layer gives the unscaled
// spectrum as interleaved bins; the operations here only rearrange it.
#include "native/FFTImplementations.h"
#include "native/platform/RealFFT.h"

#include <cmath>
#include <cstring>

namespace kestrum::FFTs {

namespace {

template <typename T>
void forwardSplit(platform::RealFFT<T> &fft, const T *realIn, T *realOut, T *imagOut) {
    const T *s = fft.forward(realIn);
    for (int k = 0; k < fft.bins(); ++k) {
        realOut[k] = s[2 * k];
        imagOut[k] = s[2 * k + 1];
    }
}

template <typename T>
void forwardPolar(platform::RealFFT<T> &fft, const T *realIn, T *magOut, T *phaseOut) {
    const T *s = fft.forward(realIn);
    for (int k = 0; k < fft.bins(); ++k) {
        const T re = s[2 * k], im = s[2 * k + 1];
        magOut[k] = std::sqrt(re * re + im * im);
        phaseOut[k] = std::atan2(im, re);
    }
}

template <typename T>
void forwardMagnitude(platform::RealFFT<T> &fft, const T *realIn, T *magOut) {
    const T *s = fft.forward(realIn);
    for (int k = 0; k < fft.bins(); ++k) {
        const T re = s[2 * k], im = s[2 * k + 1];
        magOut[k] = std::sqrt(re * re + im * im);
    }
}

// A null imagIn stands for imaginary parts of 0.
template <typename T>
void inverseSplit(platform::RealFFT<T> &fft, const T *realIn, const T *imagIn, T *realOut) {
    T *s = fft.spectrum();
    for (int k = 0; k < fft.bins(); ++k) {
        s[2 * k] = realIn[k];
        s[2 * k + 1] = imagIn ? imagIn[k] : T(0);
    }
    fft.inverse(realOut);
}

template <typename T>
void inverseInterleaved(platform::RealFFT<T> &fft, const T *complexIn, T *realOut) {
    std::memcpy(fft.spectrum(), complexIn, 2 * static_cast<size_t>(fft.bins()) * sizeof(T));
    fft.inverse(realOut);
}

template <typename T>
void inversePolar(platform::RealFFT<T> &fft, const T *magIn, const T *phaseIn, T *realOut) {
    T *s = fft.spectrum();
    for (int k = 0; k < fft.bins(); ++k) {
        s[2 * k] = magIn[k] * std::cos(phaseIn[k]);
        s[2 * k + 1] = magIn[k] * std::sin(phaseIn[k]);
    }
    fft.inverse(realOut);
}

template <typename T>
void inverseCepstral(platform::RealFFT<T> &fft, const T *magIn, T *cepOut) {
    T *s = fft.spectrum();
    for (int k = 0; k < fft.bins(); ++k) {
        s[2 * k] = std::log(magIn[k] + static_cast<T>(1e-6));
        s[2 * k + 1] = 0;
    }
    fft.inverse(cepOut);
}

}  // namespace

D_VDSP::D_VDSP(int size) : m_size(size) {}

D_VDSP::~D_VDSP() = default;

void D_VDSP::initDouble() {
    if (!m_double) m_double = std::make_unique<platform::RealFFT<double>>(m_size);
}

void D_VDSP::initFloat() {
    if (!m_float) m_float = std::make_unique<platform::RealFFT<float>>(m_size);
}

platform::RealFFT<double> &D_VDSP::doubles() {
    initDouble();
    return *m_double;
}

platform::RealFFT<float> &D_VDSP::floats() {
    initFloat();
    return *m_float;
}

void D_VDSP::forward(const double *realIn, double *realOut, double *imagOut) {
    forwardSplit(doubles(), realIn, realOut, imagOut);
}
void D_VDSP::forwardInterleaved(const double *realIn, double *complexOut) { doubles().forward(realIn, complexOut); }
void D_VDSP::forwardPolar(const double *realIn, double *magOut, double *phaseOut) {
    FFTs::forwardPolar(doubles(), realIn, magOut, phaseOut);
}
void D_VDSP::forwardMagnitude(const double *realIn, double *magOut) {
    FFTs::forwardMagnitude(doubles(), realIn, magOut);
}
void D_VDSP::forward(const float *realIn, float *realOut, float *imagOut) {
    forwardSplit(floats(), realIn, realOut, imagOut);
}
void D_VDSP::forwardInterleaved(const float *realIn, float *complexOut) { floats().forward(realIn, complexOut); }
void D_VDSP::forwardPolar(const float *realIn, float *magOut, float *phaseOut) {
    FFTs::forwardPolar(floats(), realIn, magOut, phaseOut);
}
void D_VDSP::forwardMagnitude(const float *realIn, float *magOut) { FFTs::forwardMagnitude(floats(), realIn, magOut); }

void D_VDSP::inverse(const double *realIn, const double *imagIn, double *realOut) {
    inverseSplit(doubles(), realIn, imagIn, realOut);
}
void D_VDSP::inverseInterleaved(const double *complexIn, double *realOut) {
    FFTs::inverseInterleaved(doubles(), complexIn, realOut);
}
void D_VDSP::inversePolar(const double *magIn, const double *phaseIn, double *realOut) {
    FFTs::inversePolar(doubles(), magIn, phaseIn, realOut);
}
void D_VDSP::inverseCepstral(const double *magIn, double *cepOut) { FFTs::inverseCepstral(doubles(), magIn, cepOut); }
void D_VDSP::inverse(const float *realIn, const float *imagIn, float *realOut) {
    inverseSplit(floats(), realIn, imagIn, realOut);
}
void D_VDSP::inverseInterleaved(const float *complexIn, float *realOut) {
    FFTs::inverseInterleaved(floats(), complexIn, realOut);
}
void D_VDSP::inversePolar(const float *magIn, const float *phaseIn, float *realOut) {
    FFTs::inversePolar(floats(), magIn, phaseIn, realOut);
}
void D_VDSP::inverseCepstral(const float *magIn, float *cepOut) { FFTs::inverseCepstral(floats(), magIn, cepOut); }

}  // namespace kestrum::FFTs
