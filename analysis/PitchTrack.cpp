/*
 * Builds the pitch track of a source: cepstrumStage configures the cepstral analysis for a rate,
 * and create wraps a cepstral stream of the source in a DecodedStream and hands it to in-memory
 * columns. DecodedStream pulls one cepstral column at a time, queues the observation made from its
 * candidates in pending_, and steps the sung-pitch model with it. Each decision pops the oldest
 * queued observation and emits a {pitch, emission} column. Once the candidates run out, the stream
 * drains by stepping the model with no observation until it reports the end. read and readBefore
 * both loop over advance.
 */
#include "analysis/PitchTrack.h"

#include <utility>

#include "foundation/Real.h"
#include "spectral/Window.h"

namespace analysis::PitchTrack {

spectral::CepstrumStage cepstrumStage(double rate) {
    const int64_t n = spectral::CepstrumStage::fftSize;
    // The FFT handle is made at the stage's fixed size, and the window is filled in just after as
    // a shared periodic Hann table of the same n points.
    spectral::CepstrumStage s{spectral::FFTHandle::create(n), nullptr};
    s.window = std::make_shared<const std::vector<double>>(spectral::Window::periodic(n, spectral::Window::hann()));
    s.rate = rate;
    s.minFrequency = lowHz;
    s.maxFrequency = highHz;
    // Ceiling on the low bound and floor on the high bound keep the searched quefrencies inside
    // the pitch range: at R = 44100, 44100 / 1760 ≈ 25.06 rounds up to 26, and 44100 / 55 ≈ 801.8
    // rounds down to 801.
    s.q0Rounding = foundation::Rounding::Ceiling;
    s.q1Rounding = foundation::Rounding::Floor;
    s.refineLow = lowHz;
    s.refineHigh = highHz;
    s.refineRounding = foundation::Rounding::Nearest;
    return s;
}

DecodedStream::DecodedStream(std::unique_ptr<spectral::CepstralStream> peaks, double frameRate, RealTime origin)
    : peaks_(std::move(peaks)), rate_(frameRate), origin_(origin) {}

// The copy gets its own clone of the peak stream rather than sharing the pointer. The model
// history, the queued observations and the counters are copied too, so both streams go on from the
// same frame.
DecodedStream::DecodedStream(const DecodedStream &o)
    : peaks_(o.peaks_->clone()),
      history_(o.history_),
      pending_(o.pending_),
      draining_(o.draining_),
      observed_(o.observed_),
      decided_(o.decided_),
      rate_(o.rate_),
      origin_(o.origin_) {}

std::unique_ptr<streams::BlockStream> DecodedStream::clone() const { return std::make_unique<DecodedStream>(*this); }

// With no deadline, frames observed or drained without a decision just loop again. At the end the
// column is empty, so the result is nullopt.
std::optional<foundation::RealMatrix> DecodedStream::read() {
    for (;;) {
        Advance a = advance(std::nullopt, {});
        if (a.column || a.end) return std::move(a.column);
    }
}

streams::BlockRead<foundation::RealMatrix> DecodedStream::readBefore(const streams::Deadline &deadline,
                                                                     const foundation::ClockFn &clock) {
    for (;;) {
        Advance a = advance(deadline, clock);
        if (a.column || a.end) return {std::move(a.column), false};
        // The frames already observed stay in history_ and pending_, so the next call resumes from
        // there instead of rereading them.
        if (a.pending || !streams::timeRemains(deadline, clock)) return {std::nullopt, true};
    }
}

DecodedStream::Advance DecodedStream::advance(const streams::Deadline &deadline, const foundation::ClockFn &clock) {
    if (!draining_) {
        streams::BlockRead<spectral::CepstralColumn> read =
            deadline ? peaks_->readBefore(deadline, clock) : streams::BlockRead<spectral::CepstralColumn>{peaks_->read(), false};
        if (read.pending) return Advance{std::nullopt, false, true};
        std::optional<spectral::CepstralColumn> &column = read.block;
        if (column) {
            SungPitch::Observation o = SungPitch::observation(column->candidates);
            pending_.push_back(o);
            ++observed_;
            SungPitch::Decision d = SungPitch::step(history_, o);
            // The model decides with a lag, so a decision belongs to the oldest queued
            // observation, not the one just pushed.
            if (d.decided) return Advance{emit(d), false, false};
            return Advance{};
        }
        // There are no more candidates, so from now on each call only steps the model with no
        // observation, flushing the decisions still owed.
        draining_ = true;
    }
    SungPitch::Decision d = SungPitch::step(history_, std::nullopt);
    if (d.end) return Advance{std::nullopt, true, false};
    if (d.decided) return Advance{emit(d), false, false};
    return Advance{};
}

foundation::RealMatrix DecodedStream::emit(const SungPitch::Decision &d) {
    // Observations are queued in frame order, so the front is the frame this decision is paired
    // with.
    SungPitch::Observation o = std::move(pending_.front());
    pending_.pop_front();
    std::optional<double> pitch = d.pitch();
    // An unvoiced decision (no pitch) gets emission 0.0 without evaluating the model.
    const double e = pitch ? SungPitch::emission(d.state, o) : 0.0;
    ++decided_;
    return foundation::RealMatrix::fromFlat(foundation::StorageOrder::RowMajor, {1, columnHeight},
                                            foundation::share(std::vector<double>{pitch.value_or(0.0), e}));
}

// This is the time of the next column to emit. At R = 44100 the rate is 172.27 frames a second, so
// after 500 decisions the time is about 2.9 s past the origin.
RealTime DecodedStream::time() const { return origin_ + RealTime::fromFrames(rate_, decided_); }

Track create(const streams::RandomAccess &source, int64_t id, const foundation::ClockFn &clock,
             std::weak_ptr<foundation::ReleasedWork> released) {
    const double rate = frameRate(source.rate);
    auto stream = std::make_unique<DecodedStream>(spectral::cepstralStream(source, cepstrumStage(source.rate)), rate,
                                                  RealTime());
    streams::ColumnsSpec spec;
    spec.id = id;
    spec.height = columnHeight;
    spec.precision = streams::ColumnPrecision::Double;
    spec.clock = clock;
    spec.released = std::move(released);
    // The track's rate is the frame rate R / 256, not the source rate, and the stream and the
    // track both start at time zero.
    return Track{streams::makeInMemoryColumns(spec, std::move(stream)), rate, RealTime()};
}

}  // namespace analysis::PitchTrack
