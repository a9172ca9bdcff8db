// The resampler's C interface, on arrays of doubles. ratio is output rate over
// input rate; it may change between blocks of one chain. A block with final
// non-zero ends the chain and drains the filter; ks_resample_reset starts a
// new chain. Every function reports a null handle on standard error.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ks_resampler *ResamplerHandle;

// quality: 0 best, 2 fastest, any other value the middle. Returns null (after
// a "caught exception" line on standard error) when construction fails.
ResamplerHandle ks_resample_new(int channels, int quality, int dynamic, int ratioChange);
void ks_resample_delete(ResamplerHandle h);  // null is ignored
int ks_resample_get_channel_count(ResamplerHandle h);

// Each returns the frames written per channel, at most outSpace.
int ks_resample_resample_mono(ResamplerHandle h, const double *in, double *out, int inFrames, int outSpace,
                              int final, double ratio);
int ks_resample_resample_stereo(ResamplerHandle h, const double *inLeft, const double *inRight, double *outLeft,
                                double *outRight, int inFrames, int outSpace, int final, double ratio);
int ks_resample_resample_interleaved(ResamplerHandle h, const double *in, double *out, int inFrames, int outSpace,
                                     int final, double ratio);
void ks_resample_reset(ResamplerHandle h);

#ifdef __cplusplus
}
#endif
