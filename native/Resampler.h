// Sample-rate conversion by a ratio (output rate over input rate) that may
// change from block to block, over the speexdsp resampler.
#pragma once

#include <cstdint>
#include <memory>

namespace kestrum {

class Resampler {
public:
    // 0 is the highest filter quality (and the most work), 2 the lowest.
    enum Quality { Best = 0, FastestTolerable = 1, Fastest = 2 };
    // How often and how the caller changes the ratio; carried for the
    // interface, the speexdsp implementation does not use them.
    enum Dynamism { RatioMostlyFixed = 0, RatioOftenChanging = 1 };
    enum RatioChange { SmoothRatioChange = 0, SuddenRatioChange = 1 };

    struct Parameters {
        Quality quality = FastestTolerable;
        Dynamism dynamism = RatioMostlyFixed;
        RatioChange ratioChange = SmoothRatioChange;
        double initialSampleRate = 44100.0;  // 0 means 44100
        int maxBufferSize = 0;               // largest expected block in frames
        int debugLevel = 0;
    };

    // A channel count below one throws NativeException of kind
    // InvalidChannelCount; a resampler the library cannot make, of kind
    // ImplementationError.
    Resampler(Parameters parameters, int channels);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Resamples inFrames frames of each channel into at most outSpace frames
    // per channel; returns the frames written to each output channel. A block
    // with final set ends the chain: the filter's tail is drained until the
    // chain's output reaches its input length times the ratio (as far as
    // outSpace allows).
    int resample(float *const *out, int outSpace, const float *const *in, int inFrames, double ratio,
                 bool final = false);
    // The same on interleaved frames.
    int resampleInterleaved(float *out, int outSpace, const float *in, int inFrames, double ratio,
                            bool final = false);

    int getChannelCount() const;
    // The ratio really applied for a requested ratio.
    double getEffectiveRatio(double ratio) const;
    // Forgets all history: the next block starts a new chain.
    void reset();

    class Impl;

private:
    std::unique_ptr<Impl> m_d;
    int m_method = -1;
};

// The nearest fraction num/den to ratio with den <= maxDenominator, found by a
// walk of the Stern-Brocot tree.
struct Rational {
    int64_t num;
    int64_t den;
};
Rational pickNearestRational(double ratio, int maxDenominator);

}  // namespace kestrum
