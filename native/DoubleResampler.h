// The resampler on arrays of doubles: converts between the caller's doubles
// and the floats of Resampler through per-channel buffers that only grow.
// The C interface (ks_resample.h) is this class behind a handle; the
// problems it reports on standard error name the C function of the same
// operation ("invalid channel count for ks_resample_resample_mono ...").
#pragma once

#include "native/Resampler.h"

#include <memory>
#include <vector>

namespace kestrum {

class DoubleResampler {
public:
    // quality: 0 best, 2 fastest, any other value the middle. Throws
    // NativeException (kind InvalidChannelCount for fewer than one channel).
    DoubleResampler(int channels, int quality, bool dynamic, bool suddenRatioChange);

    int channelCount() const { return m_resampler->getChannelCount(); }

    // Each returns the frames written per channel, at most outSpace; ratio is
    // output rate over input rate, narrowed to the nearest float. A block
    // with final set ends the chain and drains the filter. A call on the
    // wrong number of channels, or with counts that are negative or whose
    // product with the channel count exceeds the int range, writes a line to
    // standard error and returns 0.
    int mono(const double *in, double *out, int inFrames, int outSpace, bool final, double ratio);
    int stereo(const double *inLeft, const double *inRight, double *outLeft, double *outRight, int inFrames,
               int outSpace, bool final, double ratio);
    int interleaved(const double *in, double *out, int inFrames, int outSpace, bool final, double ratio);
    // Starts a new chain.
    void reset() { m_resampler->reset(); }

private:
    bool channelCountIs(int wanted, const char *function) const;
    int channels(const double *const *in, double *const *out, int count, int inFrames, int outSpace, bool final,
                 double ratio, const char *function);

    std::unique_ptr<Resampler> m_resampler;
    std::vector<std::vector<float>> m_in;   // one buffer per channel
    std::vector<std::vector<float>> m_out;  // one buffer per channel
};

}  // namespace kestrum
