// Resampling the channels of a block by a ratio with a native resampler that
// keeps its filter state from one block to the next, so that the blocks of a
// stream are resampled as one continuous signal.
//
//   BlockResampler r(1);
//   auto out = r.resample(false, {block}, OutputRounding{}, 0.5);
//   auto tail = r.resample(true, {{}}, OutputRounding{}, 0.5);  // at the end
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/Real.h"
#include "native/DoubleResampler.h"

namespace streams {

// How the output space of a call becomes an integer: the largest value
// accepted and the rounding (to nearest: ties to even).
struct OutputRounding {
    double largest = double(std::numeric_limits<int32_t>::max());
    foundation::Rounding mode = foundation::Rounding::Floor;
};

class BlockResampler {
public:
    // A native resampler for n channels (dynamic, ratio change 1) of the
    // given quality; one that cannot be made is reported on standard error
    // ("caught exception 1" for fewer than one channel,
    // kestrum::constructOrRaise) and raises Fail "Internal error: native
    // object could not be created" of the native failure's kind
    // (InvalidChannelCount, ImplementationError).
    explicit BlockResampler(int64_t channels, int quality = 2);
    ~BlockResampler();
    BlockResampler(const BlockResampler &) = delete;
    BlockResampler &operator=(const BlockResampler &) = delete;

    int64_t channels() const { return channels_; }

    // Resamples every channel vector by ratio (output rate over input rate)
    // and returns what the resampler produced for this call, per channel.
    // `final` marks the last call of the stream (an empty block after the
    // last one with frames): it drains the filter, so that the stream's
    // output is its input length times the ratio, within one frame.
    std::vector<std::vector<double>> resample(bool final, const std::vector<std::vector<double>> &channels,
                                              const OutputRounding &rounding, double ratio);

    // The same for one channel of n frames at `in`, its output appended to
    // `out` (no copies of the input, no output vector per call); the count
    // appended is returned. Only for a resampler of one channel.
    int64_t resampleAppend(bool final, const double *in, int64_t n, const OutputRounding &rounding, double ratio,
                           std::vector<double> &out);

    // Starts a new stream: the filter's state and any output still pending
    // in it are dropped, and the frame counts the final call relies on start
    // again from zero. Lets one resampler serve many unrelated calls.
    void reset();

private:
    // The output space of a call of L frames per channel, checked.
    int64_t outputSpace(bool final, int64_t L, const OutputRounding &rounding, double ratio) const;
    // Counts a call of L frames per channel that produced `produced`.
    void counted(int64_t L, int64_t produced);

    int64_t channels_;
    std::unique_ptr<kestrum::DoubleResampler> native_;
    int64_t inputFrames_ = 0;   // frames given so far
    int64_t outputFrames_ = 0;  // frames produced so far
};

}  // namespace streams
