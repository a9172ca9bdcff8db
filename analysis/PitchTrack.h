// The pitch track of a mono source: the cepstral candidates of 2048-sample
// frames centred every 256 samples (the peak stream) go through the sung-pitch
// model, and the decoder's decisions become one column per frame: {v, e},
// v the decided pitch (MIDI) or 0.0 for none, e the emission of the decided
// voiced state for that frame's observation (0.0 when unvoiced). Frame i is
// at 256 i / R seconds after the origin; the columns come 500 frames behind
// the candidates until the candidates end, when the rest is drained.
//
//   auto track = PitchTrack::create(source, id);
//   track.columns->read(0, RenderMode::withBudget(ns), std::nullopt);
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "analysis/SungPitch.h"
#include "spectral/Cepstral.h"
#include "streams/Columns.h"

namespace analysis::PitchTrack {

using foundation::RealTime;

inline constexpr int64_t hop = spectral::CepstrumStage::hop;
inline constexpr int64_t columnHeight = 2;  // v, e
// The range of tracked pitches: MIDI 33 to 93.
inline constexpr double lowHz = 55.0;
inline constexpr double highHz = 1760.0;

// The cepstral stage of the track at rate R: 2048-point periodic Hann frames,
// quefrencies ceil(R / 1760) .. floor(R / 55), refinement within 55 .. 1760 Hz
// with frequencies rounded to the nearest bin.
spectral::CepstrumStage cepstrumStage(double rate);

// The rate of the peak stream and of the track: R / 256 frames a second.
inline double frameRate(double sourceRate) { return sourceRate / double(hop); }

// The stream of decided columns (row-major 1 x 2 blocks) over a stream of
// cepstral columns.
class DecodedStream : public streams::BlockStream {
public:
    DecodedStream(std::unique_ptr<spectral::CepstralStream> peaks, double frameRate, RealTime origin);
    DecodedStream(const DecodedStream &o);

    std::unique_ptr<streams::BlockStream> clone() const override;
    std::optional<foundation::RealMatrix> read() override;
    // The next decided column, stopping after any frame once the deadline
    // has passed (the first column needs 500 frames of candidates): the
    // frames done stay observed and the next read goes on from there.
    streams::BlockRead<foundation::RealMatrix> readBefore(const streams::Deadline &deadline,
                                                          const foundation::ClockFn &clock) override;
    RealTime time() const override;
    RealTime startTime() const override { return origin_; }

    int64_t framesObserved() const { return observed_; }

private:
    // One frame of the decoder's work: a decided column, the end, or
    // neither (a frame observed or drained without a decision), or none
    // because its frame did not come before the deadline (pending).
    struct Advance {
        std::optional<foundation::RealMatrix> column;
        bool end = false;
        bool pending = false;
    };
    Advance advance(const streams::Deadline &deadline, const foundation::ClockFn &clock);
    foundation::RealMatrix emit(const SungPitch::Decision &d);

    std::unique_ptr<spectral::CepstralStream> peaks_;
    SungPitch::History history_;
    std::deque<SungPitch::Observation> pending_;  // the undecided frames'
    bool draining_ = false;
    int64_t observed_ = 0;
    int64_t decided_ = 0;
    double rate_;
    RealTime origin_;
};

// The track's columns in memory, read through the columnar engine.
struct Track {
    std::shared_ptr<streams::RealColumnar> columns;
    double rate = 0.0;  // columns a second
    RealTime startTime;
};
// The clock is the one the columns' reads compare their deadlines with; the
// columns, once the track ends, go to `released` to be freed in slices
// (none: with the track).
Track create(const streams::RandomAccess &source, int64_t id, const foundation::ClockFn &clock,
             std::weak_ptr<foundation::ReleasedWork> released = {});

}  // namespace analysis::PitchTrack
