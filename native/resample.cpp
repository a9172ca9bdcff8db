// The resampler's C interface: a handle that owns one DoubleResampler.
#include "native/ks_resample.h"

#include "native/DoubleResampler.h"
#include "native/NativeAbort.h"

#include <iostream>
#include <memory>

// The handle's type: the C side only holds pointers to it, ks_resample_delete frees it, and the
// entry points below reach the resampler through its one member.
struct ks_resampler {
    kestrum::DoubleResampler resampler;
};

namespace {

// Logs to standard error and returns false on a null handle, so the entry points below return 0 or
// do nothing instead of dereferencing it.
bool valid(ResamplerHandle h) {
    if (h) return true;
    std::cerr << "invalid resampler pointer" << std::endl;
    return false;
}

}  // namespace

// Any nonzero dynamic or ratioChange counts as true; the construction runs inside
// guardConstruction under this function's name.
extern "C" ResamplerHandle ks_resample_new(int channels, int quality, int dynamic, int ratioChange) {
    return kestrum::guardConstruction("ks_resample_new", [&] {
        return new ks_resampler{kestrum::DoubleResampler(channels, quality, dynamic != 0, ratioChange != 0)};
    });
}

// Deleting a null handle does nothing, as with any delete of a null pointer; the handle must not
// be used afterwards.
extern "C" void ks_resample_delete(ResamplerHandle h) { delete h; }

extern "C" int ks_resample_get_channel_count(ResamplerHandle h) {
    if (!valid(h)) return 0;
    return h->resampler.channelCount();
}

// Returns the mono resample's own result, or 0 for a null handle; a nonzero final counts as true.
extern "C" int ks_resample_resample_mono(ResamplerHandle h, const double *in, double *out, int inFrames,
                                         int outSpace, int final, double ratio) {
    return kestrum::guardCall("ks_resample_resample_mono", 0, [&] {
        return valid(h) ? h->resampler.mono(in, out, inFrames, outSpace, final != 0, ratio) : 0;
    });
}

// Left and right arrive and leave in separate buffers; the count, ratio and final rules match the
// mono call.
extern "C" int ks_resample_resample_stereo(ResamplerHandle h, const double *inLeft, const double *inRight,
                                           double *outLeft, double *outRight, int inFrames, int outSpace, int final,
                                           double ratio) {
    return kestrum::guardCall("ks_resample_resample_stereo", 0, [&] {
        return valid(h) ? h->resampler.stereo(inLeft, inRight, outLeft, outRight, inFrames, outSpace, final != 0, ratio)
                        : 0;
    });
}

// One interleaved buffer in and one out, with the same count, ratio and final rules.
extern "C" int ks_resample_resample_interleaved(ResamplerHandle h, const double *in, double *out, int inFrames,
                                                int outSpace, int final, double ratio) {
    return kestrum::guardCall("ks_resample_resample_interleaved", 0, [&] {
        return valid(h) ? h->resampler.interleaved(in, out, inFrames, outSpace, final != 0, ratio) : 0;
    });
}

// Uses the guardCall form without a fallback value, since nothing is returned; a null handle is
// only logged.
extern "C" void ks_resample_reset(ResamplerHandle h) {
    kestrum::guardCall("ks_resample_reset", [&] {
        if (valid(h)) h->resampler.reset();
    });
}
