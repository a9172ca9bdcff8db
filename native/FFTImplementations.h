// The FFT implementations the facade chooses from.
#pragma once

#include "native/FFT.h"

#include <memory>
#include <vector>

namespace kestrum {

namespace platform {
template <typename T>
class RealFFT;
}

namespace FFTs {

// The FFT for powers of two from 4 upward, over our FFTW layer. Keeps the
// identifier "vdsp" of the vector-library implementation it stands for.
class D_VDSP : public FFTImpl {
public:
    explicit D_VDSP(int size);
    ~D_VDSP() override;

    int getSupportedPrecisions() const override { return 3; }
    int getSize() const override { return m_size; }
    void initFloat() override;
    void initDouble() override;

    void forward(const double *realIn, double *realOut, double *imagOut) override;
    void forwardInterleaved(const double *realIn, double *complexOut) override;
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut) override;
    void forwardMagnitude(const double *realIn, double *magOut) override;
    void forward(const float *realIn, float *realOut, float *imagOut) override;
    void forwardInterleaved(const float *realIn, float *complexOut) override;
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut) override;
    void forwardMagnitude(const float *realIn, float *magOut) override;

    void inverse(const double *realIn, const double *imagIn, double *realOut) override;
    void inverseInterleaved(const double *complexIn, double *realOut) override;
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut) override;
    void inverseCepstral(const double *magIn, double *cepOut) override;
    void inverse(const float *realIn, const float *imagIn, float *realOut) override;
    void inverseInterleaved(const float *complexIn, float *realOut) override;
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut) override;
    void inverseCepstral(const float *magIn, float *cepOut) override;

private:
    platform::RealFFT<double> &doubles();
    platform::RealFFT<float> &floats();

    int m_size;
    std::unique_ptr<platform::RealFFT<double>> m_double;
    std::unique_ptr<platform::RealFFT<float>> m_float;
};

// A direct DFT over sine and cosine tables of n x n values, for every size.
// Both precisions compute in doubles; single-precision results are rounded.
class D_DFT : public FFTImpl {
public:
    explicit D_DFT(int size);
    ~D_DFT() override;

    int getSupportedPrecisions() const override { return 2; }
    int getSize() const override { return m_size; }
    void initFloat() override;
    void initDouble() override;

    void forward(const double *realIn, double *realOut, double *imagOut) override;
    void forwardInterleaved(const double *realIn, double *complexOut) override;
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut) override;
    void forwardMagnitude(const double *realIn, double *magOut) override;
    void forward(const float *realIn, float *realOut, float *imagOut) override;
    void forwardInterleaved(const float *realIn, float *complexOut) override;
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut) override;
    void forwardMagnitude(const float *realIn, float *magOut) override;

    void inverse(const double *realIn, const double *imagIn, double *realOut) override;
    void inverseInterleaved(const double *complexIn, double *realOut) override;
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut) override;
    void inverseCepstral(const double *magIn, double *cepOut) override;
    void inverse(const float *realIn, const float *imagIn, float *realOut) override;
    void inverseInterleaved(const float *complexIn, float *realOut) override;
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut) override;
    void inverseCepstral(const float *magIn, float *cepOut) override;

    class DFT;

private:
    int m_size;
    std::unique_ptr<DFT> m_double;
    std::unique_ptr<DFT> m_float;
};

}  // namespace FFTs
}  // namespace kestrum
