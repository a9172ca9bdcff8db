// The FFT implementations the facade chooses from.
#pragma once

#include "native/FFT.h"

#include <memory>
#include <type_traits>

namespace kestrum {

// Implements the sixteen transforms of FFTImpl, for both precisions, by
// forwarding to the templated operations of Impl.
template <typename Impl>
class FFTImplOf : public FFTImpl {
public:
    void forward(const double *realIn, double *realOut, double *imagOut) override {
        impl().doForward(realIn, realOut, imagOut);
    }
    void forwardInterleaved(const double *realIn, double *complexOut) override {
        impl().doForwardInterleaved(realIn, complexOut);
    }
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut) override {
        impl().doForwardPolar(realIn, magOut, phaseOut);
    }
    void forwardMagnitude(const double *realIn, double *magOut) override {
        impl().doForwardMagnitude(realIn, magOut);
    }
    void forward(const float *realIn, float *realOut, float *imagOut) override {
        impl().doForward(realIn, realOut, imagOut);
    }
    void forwardInterleaved(const float *realIn, float *complexOut) override {
        impl().doForwardInterleaved(realIn, complexOut);
    }
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut) override {
        impl().doForwardPolar(realIn, magOut, phaseOut);
    }
    void forwardMagnitude(const float *realIn, float *magOut) override { impl().doForwardMagnitude(realIn, magOut); }

    void inverse(const double *realIn, const double *imagIn, double *realOut) override {
        impl().doInverse(realIn, imagIn, realOut);
    }
    void inverseInterleaved(const double *complexIn, double *realOut) override {
        impl().doInverseInterleaved(complexIn, realOut);
    }
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut) override {
        impl().doInversePolar(magIn, phaseIn, realOut);
    }
    void inverseCepstral(const double *magIn, double *cepOut) override { impl().doInverseCepstral(magIn, cepOut); }
    void inverse(const float *realIn, const float *imagIn, float *realOut) override {
        impl().doInverse(realIn, imagIn, realOut);
    }
    void inverseInterleaved(const float *complexIn, float *realOut) override {
        impl().doInverseInterleaved(complexIn, realOut);
    }
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut) override {
        impl().doInversePolar(magIn, phaseIn, realOut);
    }
    void inverseCepstral(const float *magIn, float *cepOut) override { impl().doInverseCepstral(magIn, cepOut); }

private:
    Impl &impl() { return static_cast<Impl &>(*this); }
};

// The tables of precision T, prepared on first use through the virtual
// initDouble or initFloat.
template <typename T, typename D, typename F>
auto &preparedFor(FFTImpl &impl, std::unique_ptr<D> &doubles, std::unique_ptr<F> &floats) {
    if constexpr (std::is_same_v<T, double>) {
        impl.initDouble();
        return *doubles;
    } else {
        impl.initFloat();
        return *floats;
    }
}

namespace FFTs {

// The FFT for powers of two from 4 upward ("vdsp"), over our FFTW layer.
std::unique_ptr<FFTImpl> makeAccelerated(int size);

// The plain DFT ("dft"): direct sums over sine and cosine tables of n x n
// values, for any size n >= 0. Both precisions compute in doubles.
std::unique_ptr<FFTImpl> makePlainDFT(int size);

}  // namespace FFTs
}  // namespace kestrum
