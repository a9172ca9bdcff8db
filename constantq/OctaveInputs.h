// The input signals of the octaves of a constant-Q stream: level 0 is the
// analysed source behind a lead-in of zero frames (the top octave's input),
// and level k is level k - 1 resampled by 0.5 (octave k's input, at 1/2^k of
// the source rate).
//
// Each level keeps the frames that its octave's framing and the level below
// still need, so the source is read once and every level is resampled once,
// whatever order the octaves ask in. Frames are addressed by their index in
// their level from the level's start.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "streams/BlockResampler.h"
#include "streams/SampleStream.h"

namespace constantq {

// A stream of one channel resampled to a target rate through the native
// resampler (quality 2, dynamic, one channel). A ratio of exactly 1.0 passes
// frames through and makes no resampler. Its upstream is handed over block by
// block by the owner: `resample` for each block, `finish` once after the last.
class ResampledStream {
public:
    // ratio = targetRate / upstreamRate. The native resampler failing to be
    // made raises "Internal error: native object could not be created".
    ResampledStream(double upstreamRate, int64_t channels, double targetRate);

    double ratio() const { return ratio_; }
    double rate() const { return rate_; }
    // The output frames for one upstream block of n frames of one channel.
    std::vector<double> resample(const double *frames, int64_t n);
    // The rest of the output once the upstream has ended (the filter tail).
    std::vector<double> finish();
    // The same two, appending the output to `out`.
    void resampleInto(const double *frames, int64_t n, std::vector<double> &out);
    void finishInto(std::vector<double> &out);
    // Starts a new stream: filter history and pending output are dropped.
    void reset();

private:
    double ratio_;
    double rate_;
    std::unique_ptr<streams::BlockResampler> resampler_;  // null when passing through
};

class OctaveInputs {
public:
    // `source` (mono, read through read(n)) is not owned and must outlive
    // this value. `leadIn` zero frames precede it at level 0.
    OctaveInputs(streams::SampleStream &source, int64_t levels, int64_t leadIn);

    int64_t levels() const { return int64_t(levels_.size()); }
    double rate(int64_t level) const;

    // Frames [from, from + n) of a level in place, producing what is
    // missing: a pointer to frame `from` and the count available there
    // (fewer than n at the end of the level), valid until frames of any
    // level are next asked for or released.
    std::pair<const double *, int64_t> view(int64_t level, int64_t from, int64_t n);
    // The level's own octave needs nothing before `from` any more.
    void release(int64_t level, int64_t from);
    // Starts every level again over the source at its present position,
    // behind `leadIn` zero frames: buffers emptied, resamplers reset.
    void restart(int64_t leadIn);

private:
    struct Level {
        std::vector<double> frames;  // frames [base, base + frames.size())
        int64_t base = 0;
        bool ended = false;
        int64_t framingFrom = 0;  // what the level's octave still needs
        int64_t childFrom = 0;    // the next frame the level below takes
        std::unique_ptr<ResampledStream> resampled;  // levels below the top
        int64_t end() const { return base + int64_t(frames.size()); }
    };

    void produce(int64_t level);
    void produceTop(Level &top);
    void ensure(int64_t level, int64_t upTo);
    void trim(Level &l);

    streams::SampleStream &source_;
    int64_t leadInLeft_ = 0;
    std::vector<Level> levels_;
};

}  // namespace constantq
