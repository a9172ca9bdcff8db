// The audio of a recording as one padded mono sample stream: a lead-in of
// silence, then the audio itself with every block mixed down to one channel,
// then trailing silence, then the end. Each switch of phase is a cutover; a
// cutover continues in the next phase within the same call, so a reader gets
// blocks without gaps until the end, and a block never straddles a cutover.
//
// The stream is two nested two-phase streams: the outer plays the lead-in and
// hands over to the inner, which plays the audio and then the trailing
// silence. Its value holds positions only (the audio is read by position from
// a RandomAccess), so a copy is independent of the original.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Matrix.h"
#include "streams/RandomAccess.h"
#include "streams/SampleStream.h"

namespace streams {

// One channel from several of equal length: a copy of one, the mean
// (a + b) * 0.5 of two, the sum times 1/n of more; zeros from none.
std::vector<double> mixDownToMono(const std::vector<std::vector<double>> &channels, size_t frames = 0);
// The same mix of `count` channels of `frames` values each into out (which
// may not overlap them); zeros from none.
void mixDownToMono(const double *const *channels, size_t count, size_t frames, double *out);

class PaddedMonoStream : public SampleStream {
public:
    struct Params {
        RandomAccess audio;        // the recording's audio
        int64_t readStart = 0;     // the audio frame read first
        int64_t leadIn = 0;        // frames of silence before the audio
        int64_t audioTotal = 0;    // the audio frames expected at most
        int64_t trailing = 0;      // frames of silence after the audio
        bool guardedCutover = true;  // check and log each cutover
    };

    enum class Level { Outer, Inner };
    // Phase bytes of a two-phase stream.
    static constexpr uint8_t firstPhase = 0, ended = 1, secondPhase = 2;

    explicit PaddedMonoStream(Params params);

    // The next block of at most n frames (one row), or none at the end.
    // n below 1 reads nothing and gives a block of no frames.
    std::optional<RealMatrix> advance(int64_t n);

    // Switches a level from its first phase to its second. A guarded stream
    // raises "Internal error: performCutover called when already cutover" for
    // a level that has already cut over, and logs "cutover = <frame>".
    void performCutover(Level level);

    // Serves these frames (one row) before reading the audio source again: the
    // prefix a hosting analysis holds. A prefix shorter than a request is
    // delivered as a short block.
    void setHeldPrefix(const std::vector<double> &frames);

    uint8_t outerPhase() const { return outer_; }
    uint8_t innerPhase() const { return inner_; }
    // Frames delivered since the stream's start.
    int64_t position() const { return position_; }

    std::unique_ptr<SampleStream> clone() const override { return std::make_unique<PaddedMonoStream>(*this); }
    int64_t channels() const override { return 1; }
    double rate() const override { return p_.audio.rate; }
    RealTime startTime() const override { return start_; }
    std::optional<RealTime> durationHint() const override;
    RealTime time() const override;
    RealMatrix read(int64_t n) override;
    // Puts the stream in the phase the target frame lies in, at that frame, as
    // if it had been read from its start; answers the time it then stands at.
    RealTime seek(RealTime t) override;
    RealTime seekableFrom() const override { return start_; }

private:
    std::optional<RealMatrix> advanceInner(int64_t n);
    bool audioFramePresent(int64_t i) const;
    int64_t audioFramesPresent(int64_t limit) const;
    // The next block of a silence phase at phasePosition of total frames, or
    // none when the phase is used up.
    std::optional<RealMatrix> silenceStep(int64_t &phasePosition, int64_t total, int64_t n);
    RealMatrix monoBlock(std::vector<double> &&frames) const;
    RealMatrix silence(int64_t k) const;

    Params p_;
    RealTime start_;
    uint8_t outer_ = firstPhase;
    uint8_t inner_ = firstPhase;
    int64_t leadInPosition_ = 0;
    int64_t audioPosition_ = 0;
    int64_t silencePosition_ = 0;
    int64_t readPosition_ = 0;
    int64_t position_ = 0;
    std::vector<double> held_;
    size_t heldOffset_ = 0;
};

}  // namespace streams
