// The resampler's C interface: converts between the caller's doubles and the
// floats of the resampler through per-channel buffers that only grow.
#include "native/ks_resample.h"

#include "native/NativeAbort.h"
#include "native/Resampler.h"
#include "native/ks_support.h"

#include <climits>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

struct ks_resampler {
    std::unique_ptr<kestrum::Resampler> resampler;
    std::vector<std::vector<float>> in;   // one buffer per channel
    std::vector<std::vector<float>> out;  // one buffer per channel
};

namespace {

constexpr int initialCapacity = 10240;

bool valid(ResamplerHandle h) {
    if (h) return true;
    std::cerr << "invalid resampler pointer" << std::endl;
    return false;
}

bool channelCountIs(ResamplerHandle h, int wanted, const char *function) {
    const int count = h->resampler->getChannelCount();
    if (count == wanted) return true;
    std::cerr << "invalid channel count for " << function << " (was " << count << ", must be " << wanted << ")"
              << std::endl;
    return false;
}

// Grows every channel buffer to at least n floats, keeping its contents.
void grow(std::vector<std::vector<float>> &buffers, size_t n) {
    for (auto &b : buffers) {
        if (b.size() < n) b.resize(n);
    }
}

// The frame counts as given, or an error line; their product with the
// channel count must fit the interface's counts.
bool validCounts(int channels, int inFrames, int outSpace, const char *function) {
    if (inFrames < 0 || outSpace < 0) {
        std::cerr << function << ": negative frame count" << std::endl;
        return false;
    }
    if (static_cast<long long>(channels) * inFrames > INT_MAX ||
        static_cast<long long>(channels) * outSpace > INT_MAX) {
        std::cerr << function << ": frame count too large" << std::endl;
        return false;
    }
    return true;
}

// Caps a count that exceeds the space with a warning.
int capped(int produced, int space) {
    if (produced <= space) return produced;
    std::cerr << "WARNING: resampler generated " << produced << " frames, only space for " << space << " ("
              << produced - space << " frame(s) will be dropped)" << std::endl;
    return space;
}

// The ratio as the resampler sees it: narrowed to the nearest float.
double narrowed(double ratio) { return static_cast<double>(static_cast<float>(ratio)); }

// Resamples one block of separate channels.
int resampleChannels(ResamplerHandle h, const double *const *in, double *const *out, int channels, int inFrames,
                     int outSpace, int final, double ratio, const char *function) {
    if (!validCounts(channels, inFrames, outSpace, function)) return 0;
    grow(h->in, static_cast<size_t>(inFrames));
    grow(h->out, static_cast<size_t>(outSpace));
    std::vector<const float *> ins(channels);
    std::vector<float *> outs(channels);
    for (int c = 0; c < channels; ++c) {
        copyvec_64_32(h->in[c].data(), 0, in[c], 0, inFrames);
        ins[c] = h->in[c].data();
        outs[c] = h->out[c].data();
    }
    const int produced = capped(
        h->resampler->resample(outs.data(), outSpace, ins.data(), inFrames, narrowed(ratio), final != 0), outSpace);
    for (int c = 0; c < channels; ++c) copyvec_32_64(out[c], 0, h->out[c].data(), 0, produced);
    return produced;
}

}  // namespace

extern "C" ResamplerHandle ks_resample_new(int channels, int quality, int dynamic, int ratioChange) {
    return kestrum::guardConstruction<kestrum::Resampler::Exception>("ks_resample_new", [&] {
        kestrum::Resampler::Parameters p;
        p.quality = quality == 0   ? kestrum::Resampler::Best
                    : quality == 2 ? kestrum::Resampler::Fastest
                                   : kestrum::Resampler::FastestTolerable;
        p.dynamism = dynamic ? kestrum::Resampler::RatioOftenChanging : kestrum::Resampler::RatioMostlyFixed;
        p.ratioChange = ratioChange ? kestrum::Resampler::SuddenRatioChange : kestrum::Resampler::SmoothRatioChange;
        p.initialSampleRate = 44100.0;
        p.maxBufferSize = initialCapacity;
        p.debugLevel = 0;
        auto h = std::make_unique<ks_resampler>();
        h->resampler = std::make_unique<kestrum::Resampler>(p, channels);
        h->in.assign(static_cast<size_t>(channels), std::vector<float>(initialCapacity));
        h->out.assign(static_cast<size_t>(channels), std::vector<float>(initialCapacity));
        return h.release();
    });
}

extern "C" void ks_resample_delete(ResamplerHandle h) { delete h; }

extern "C" int ks_resample_get_channel_count(ResamplerHandle h) {
    if (!valid(h)) return 0;
    return h->resampler->getChannelCount();
}

extern "C" int ks_resample_resample_mono(ResamplerHandle h, const double *in, double *out, int inFrames,
                                         int outSpace, int final, double ratio) {
    return kestrum::guardCall("ks_resample_resample_mono", 0, [&] {
        if (!valid(h) || !channelCountIs(h, 1, "ks_resample_resample_mono")) return 0;
        return resampleChannels(h, &in, &out, 1, inFrames, outSpace, final, ratio, "ks_resample_resample_mono");
    });
}

extern "C" int ks_resample_resample_stereo(ResamplerHandle h, const double *inLeft, const double *inRight,
                                           double *outLeft, double *outRight, int inFrames, int outSpace, int final,
                                           double ratio) {
    return kestrum::guardCall("ks_resample_resample_stereo", 0, [&] {
        if (!valid(h) || !channelCountIs(h, 2, "ks_resample_resample_stereo")) return 0;
        const double *ins[2] = {inLeft, inRight};
        double *outs[2] = {outLeft, outRight};
        return resampleChannels(h, ins, outs, 2, inFrames, outSpace, final, ratio, "ks_resample_resample_stereo");
    });
}

extern "C" int ks_resample_resample_interleaved(ResamplerHandle h, const double *in, double *out, int inFrames,
                                                int outSpace, int final, double ratio) {
    return kestrum::guardCall("ks_resample_resample_interleaved", 0, [&] {
        if (!valid(h)) return 0;
        const int c = h->resampler->getChannelCount();
        if (!validCounts(c, inFrames, outSpace, "ks_resample_resample_interleaved")) return 0;
        const int inFloats = c * inFrames;
        grow(h->in, static_cast<size_t>(inFloats));
        grow(h->out, static_cast<size_t>(c) * static_cast<size_t>(outSpace));
        copyvec_64_32(h->in[0].data(), 0, in, 0, inFloats);
        const int produced = capped(h->resampler->resampleInterleaved(h->out[0].data(), outSpace, h->in[0].data(),
                                                                      inFrames, narrowed(ratio), final != 0),
                                    outSpace);
        copyvec_32_64(out, 0, h->out[0].data(), 0, static_cast<int64_t>(produced) * c);
        return produced;
    });
}

extern "C" void ks_resample_reset(ResamplerHandle h) {
    kestrum::guardCall("ks_resample_reset", [&] {
        if (valid(h)) h->resampler->reset();
    });
}
