/*
 * Runs the float Resampler on the caller's double arrays. Each of mono, stereo and interleaved
 * first checks the channel count or the frame counts, then grows the float buffers m_in and m_out
 * to fit the call. It narrows the input into them, resamples at the ratio narrowed to a float,
 * caps the frame count at outSpace and widens that many frames back into the caller's arrays. The
 * buffers never shrink, so later, smaller calls reuse them without allocating.
 */
#include "native/DoubleResampler.h"

#include "native/ks_support.h"

#include <climits>
#include <iostream>

namespace kestrum {

namespace {

// Serves both as the starting length of every channel buffer and as the maxBufferSize given to
// Resampler.
constexpr int initialCapacity = 10240;

// Grows every channel buffer to at least n floats, keeping its contents.
void grow(std::vector<std::vector<float>> &buffers, size_t n) {
    for (auto &b : buffers) {
        if (b.size() < n) b.resize(n);
    }
}

// The frame counts as given, or an error line; their product with the
// channel count must fit the interface's counts.
bool validCounts(int channels, int inFrames, int outSpace, const char *function) {
    // Negative counts are rejected first because a negative product would pass the INT_MAX test
    // below.
    if (inFrames < 0 || outSpace < 0) {
        std::cerr << function << ": negative frame count" << std::endl;
        return false;
    }
    // The product is taken in long long so it cannot overflow itself: 2 channels and 1,500,000,000
    // frames give 3,000,000,000, above INT_MAX, so the call is rejected.
    if (static_cast<long long>(channels) * inFrames > INT_MAX ||
        static_cast<long long>(channels) * outSpace > INT_MAX) {
        std::cerr << function << ": frame count too large" << std::endl;
        return false;
    }
    return true;
}

// Caps a count that exceeds the space with a warning.
int capped(int produced, int space) {
    // The copy back widens only the returned count, so frames beyond the space are never copied.
    // Example: produced 1030, space 1024 warns that 6 frames will be dropped and returns 1024.
    if (produced <= space) return produced;
    std::cerr << "WARNING: resampler generated " << produced << " frames, only space for " << space << " ("
              << produced - space << " frame(s) will be dropped)" << std::endl;
    return space;
}

// The ratio as the resampler sees it: narrowed to the nearest float.
double narrowed(double ratio) { return static_cast<double>(static_cast<float>(ratio)); }

Resampler::Parameters parameters(int quality, bool dynamic, bool suddenRatioChange) {
    Resampler::Parameters p;
    // Only 0 and 2 are special; 1, -1 or 7 all select FastestTolerable.
    p.quality = quality == 0 ? Resampler::Best : quality == 2 ? Resampler::Fastest : Resampler::FastestTolerable;
    p.dynamism = dynamic ? Resampler::RatioOftenChanging : Resampler::RatioMostlyFixed;
    p.ratioChange = suddenRatioChange ? Resampler::SuddenRatioChange : Resampler::SmoothRatioChange;
    p.initialSampleRate = 44100.0;
    p.maxBufferSize = initialCapacity;
    p.debugLevel = 0;
    return p;
}

}  // namespace

DoubleResampler::DoubleResampler(int channels, int quality, bool dynamic, bool suddenRatioChange)
    : m_resampler(std::make_unique<Resampler>(parameters(quality, dynamic, suddenRatioChange), channels)) {
    // m_resampler is built in the initializer list before these lines run, so an exception from
    // building it leaves the buffers unallocated.
    m_in.assign(static_cast<size_t>(channels), std::vector<float>(initialCapacity));
    m_out.assign(static_cast<size_t>(channels), std::vector<float>(initialCapacity));
}

bool DoubleResampler::channelCountIs(int wanted, const char *function) const {
    const int count = channelCount();
    if (count == wanted) return true;
    std::cerr << "invalid channel count for " << function << " (was " << count << ", must be " << wanted << ")"
              << std::endl;
    return false;
}

int DoubleResampler::channels(const double *const *in, double *const *out, int count, int inFrames, int outSpace,
                              bool final, double ratio, const char *function) {
    if (!validCounts(count, inFrames, outSpace, function)) return 0;
    // Growing must come before the pointers are taken below, since a resize may move a buffer's
    // storage.
    grow(m_in, static_cast<size_t>(inFrames));
    grow(m_out, static_cast<size_t>(outSpace));
    std::vector<const float *> ins(count);
    std::vector<float *> outs(count);
    for (int c = 0; c < count; ++c) {
        copyvec_64_32(m_in[c].data(), 0, in[c], 0, inFrames);
        ins[c] = m_in[c].data();
        outs[c] = m_out[c].data();
    }
    // The call reads inFrames floats from each of ins and writes into outs, which point into
    // m_out.
    const int produced =
        capped(m_resampler->resample(outs.data(), outSpace, ins.data(), inFrames, narrowed(ratio), final), outSpace);
    // Only the produced frames are written to the caller's arrays; the rest of each output array
    // is left untouched.
    for (int c = 0; c < count; ++c) copyvec_32_64(out[c], 0, m_out[c].data(), 0, produced);
    return produced;
}

int DoubleResampler::mono(const double *in, double *out, int inFrames, int outSpace, bool final, double ratio) {
    constexpr const char *function = "ks_resample_resample_mono";
    if (!channelCountIs(1, function)) return 0;
    return channels(&in, &out, 1, inFrames, outSpace, final, ratio, function);
}

int DoubleResampler::stereo(const double *inLeft, const double *inRight, double *outLeft, double *outRight,
                            int inFrames, int outSpace, bool final, double ratio) {
    constexpr const char *function = "ks_resample_resample_stereo";
    if (!channelCountIs(2, function)) return 0;
    const double *ins[2] = {inLeft, inRight};
    double *outs[2] = {outLeft, outRight};
    return channels(ins, outs, 2, inFrames, outSpace, final, ratio, function);
}

int DoubleResampler::interleaved(const double *in, double *out, int inFrames, int outSpace, bool final,
                                 double ratio) {
    const int c = channelCount();
    if (!validCounts(c, inFrames, outSpace, "ks_resample_resample_interleaved")) return 0;
    // Cannot overflow, because validCounts has already confirmed that c * inFrames is at most
    // INT_MAX.
    const int inFloats = c * inFrames;
    // grow resizes every channel's buffer, so an interleaved call also enlarges the buffers of the
    // other channels, although only buffer 0 is used.
    grow(m_in, static_cast<size_t>(inFloats));
    grow(m_out, static_cast<size_t>(c) * static_cast<size_t>(outSpace));
    copyvec_64_32(m_in[0].data(), 0, in, 0, inFloats);
    const int produced = capped(m_resampler->resampleInterleaved(m_out[0].data(), outSpace, m_in[0].data(), inFrames,
                                                                 narrowed(ratio), final),
                                outSpace);
    // produced is at most outSpace, so this product stays within the c * outSpace that validCounts
    // allowed.
    copyvec_32_64(out, 0, m_out[0].data(), 0, static_cast<int64_t>(produced) * c);
    return produced;
}

}  // namespace kestrum
