/*
 * Resamples blocks of one or more channels through a native resampler that keeps its filter state
 * between calls. Each call checks the channel vectors and sizes an output buffer from the block
 * length and the ratio. It then calls the native mono, stereo or interleaved entry and trims the
 * output to what was produced. Running totals of frames in and out, kept by counted and cleared by
 * reset, let a final call reserve room for the whole drained tail.
 */
#include "streams/BlockResampler.h"

#include <cmath>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "native/NativeAbort.h"
#include "streams/SampleStream.h"

namespace streams {

namespace Checked = foundation::Checked;

BlockResampler::BlockResampler(int64_t channels, int quality) : channels_(channels) {
    const int n = nativeCount(channels);
    native_ = kestrum::constructOrRaise("streams::BlockResampler", [&] {
        return std::make_unique<kestrum::DoubleResampler>(n, quality, true, true);
    });
}

BlockResampler::~BlockResampler() = default;

void BlockResampler::reset() {
    native_->reset();
    inputFrames_ = 0;
    outputFrames_ = 0;
}

int64_t BlockResampler::outputSpace(bool final, int64_t L, const OutputRounding &rounding, double ratio) const {
    // One frame past L times ratio: 100 frames at ratio 0.5 give 51.0, which Floor rounding makes
    // 51.
    double x = double(L) * ratio + 1.0;
    if (std::isnan(x)) throw foundation::DomainFailure();
    // The upper bound is the rounding's largest, the int32 maximum by default.
    if (x < -9223372036854775808.0 || x > rounding.largest) throw foundation::OverflowFailure();
    int64_t s = foundation::Real::toInt64(x, rounding.mode);
    if (final) {
        // Room for the whole tail the flush drains: up to the stream's input
        // length times the ratio.
        double expected = std::round(double(Checked::add(inputFrames_, L)) * ratio);
        // After 1000 frames in and 480 out at 0.5, a final empty call expects round(500), so it
        // gets room for 21 frames instead of 1.
        int64_t tail = int64_t(expected) - outputFrames_ + 1;
        if (tail > s) s = tail;
    }
    // A negative ratio gives a negative space, which becomes no room.
    return s < 0 ? 0 : s;
}

void BlockResampler::counted(int64_t L, int64_t produced) {
    inputFrames_ = Checked::add(inputFrames_, L);
    outputFrames_ = Checked::add(outputFrames_, produced);
}

std::vector<std::vector<double>> BlockResampler::resample(bool final,
                                                          const std::vector<std::vector<double>> &channels,
                                                          const OutputRounding &rounding, double ratio) {
    int64_t k = int64_t(channels.size());
    if (k != channels_) throw foundation::Fail("Wrong number of channels provided to resample");
    // Two channels are checked here first so that a mismatch reports the stereo message.
    if (k == 2 && channels[0].size() != channels[1].size())
        throw foundation::Fail("Unequal length vectors provided to resample_stereo");
    // With no channels the length is 0, no native call is made and an empty result is returned.
    int64_t L = k == 0 ? 0 : int64_t(channels.front().size());
    for (const auto &c : channels)
        if (int64_t(c.size()) != L) throw foundation::Fail("Unequal length vectors provided to resample");
    const int64_t s = outputSpace(final, L, rounding, ratio);
    int inFrames = nativeCount(L);
    int space = nativeCount(s);
    std::vector<std::vector<double>> out;
    int produced = 0;
    if (k == 1) {
        out.assign(1, std::vector<double>(size_t(s), 0.0));
        produced = native_->mono(channels[0].data(), out[0].data(), inFrames, space, final, ratio);
    } else if (k == 2) {
        out.assign(2, std::vector<double>(size_t(s), 0.0));
        produced = native_->stereo(channels[0].data(), channels[1].data(), out[0].data(), out[1].data(), inFrames,
                                   space, final, ratio);
    } else if (k > 2) {
        // Frame-major interleaving: with 3 channels, frame 2 of channel 1 goes to index 7.
        std::vector<double> in(size_t(Checked::mul(L, k)));
        for (int64_t f = 0; f < L; ++f)
            for (int64_t c = 0; c < k; ++c) in[size_t(f * k + c)] = channels[size_t(c)][size_t(f)];
        std::vector<double> inter(size_t(Checked::mul(s, k)), 0.0);
        produced = native_->interleaved(in.data(), inter.data(), inFrames, space, final, ratio);
        // The product is discarded; the call only fails if produced times k overflows.
        Checked::mul(int64_t(produced), k);
        out.assign(size_t(k), std::vector<double>(size_t(produced)));
        for (int64_t f = 0; f < produced; ++f)
            for (int64_t c = 0; c < k; ++c) out[size_t(c)][size_t(f)] = inter[size_t(f * k + c)];
    }
    if (produced < 0) produced = 0;
    // The mono and stereo buffers were sized to the full space; this cuts them to the frames
    // written.
    for (auto &c : out) c.resize(size_t(produced));
    counted(L, produced);
    return out;
}

int64_t BlockResampler::resampleAppend(bool final, const double *in, int64_t n, const OutputRounding &rounding,
                                       double ratio, std::vector<double> &out) {
    if (channels_ != 1) throw foundation::Fail("Wrong number of channels provided to resample");
    const int64_t s = outputSpace(final, n, rounding, ratio);
    const int inFrames = nativeCount(n);
    const int space = nativeCount(s);
    // Output is appended in place: the vector grows by the space, the native call writes after the
    // old end, and it shrinks back to the produced count.
    const size_t at = out.size();
    out.resize(at + size_t(s));
    int produced = native_->mono(in, out.data() + at, inFrames, space, final, ratio);
    if (produced < 0) produced = 0;
    out.resize(at + size_t(produced));
    counted(n, produced);
    return produced;
}

}  // namespace streams
