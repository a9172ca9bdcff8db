/*
 * Builds the padded mono stream's blocks. mixDownToMono folds several channels into one,
 * silenceStep cuts the lead-in and trailing silence into blocks no longer than asked, and
 * advanceInner draws audio first from a held prefix and then from the RandomAccess source. advance
 * drives the outer lead-in and hands over to advanceInner through performCutover, which also moves
 * the inner level from audio to trailing silence; read wraps advance so that the end gives an
 * empty block. position_ counts the frames delivered across all phases, and seek rebuilds each
 * phase position from a target frame, probing the source to find where its audio stops.
 */
#include "streams/PaddedMonoStream.h"

#include <algorithm>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/VectorKernels.h"

namespace streams {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Checked = foundation::Checked;

// Only the empty case uses frames; otherwise the output length is that of the first channel, and a
// single channel is returned as a copy without mixing.
std::vector<double> mixDownToMono(const std::vector<std::vector<double>> &channels, size_t frames) {
    if (channels.empty()) return std::vector<double>(frames, 0.0);
    if (channels.size() == 1) return channels.front();
    std::vector<const double *> pointers;
    for (const auto &c : channels) pointers.push_back(c.data());
    std::vector<double> out(channels.front().size(), 0.0);
    mixDownToMono(pointers.data(), pointers.size(), out.size(), out.data());
    return out;
}

// More than two channels are summed in place into out and then scaled, so 3, 6 and 9 at one frame
// give 18, then 6.
void mixDownToMono(const double *const *channels, size_t count, size_t frames, double *out) {
    if (frames == 0) return;
    if (count == 0) {
        std::fill(out, out + frames, 0.0);
        return;
    }
    if (count == 1) {
        std::copy(channels[0], channels[0] + frames, out);
        return;
    }
    int n = nativeCount(int64_t(frames));
    if (count == 2) {
        foundation::vectors::mix2(out, channels[0], 0, channels[1], 0, n);
        return;
    }
    std::copy(channels[0], channels[0] + frames, out);
    for (size_t c = 1; c < count; ++c) foundation::vectors::add(out, out, 0, channels[c], 0, n);
    foundation::vectors::scale(out, out, 0, n, 1.0 / double(count));
}

PaddedMonoStream::PaddedMonoStream(Params params) : p_(std::move(params)) {
    readPosition_ = p_.readStart;
    // Stream position 0 stands leadIn frames before the first audio frame read: readStart 100 and
    // leadIn 30 put the start time at audio index 70.
    start_ = p_.audio.timeOfIndex(Checked::sub(p_.readStart, p_.leadIn));
}

std::optional<RealTime> PaddedMonoStream::durationHint() const {
    // The hint counts every phase in full even when the audio stops before audioTotal; the checked
    // additions raise on overflow.
    int64_t total = Checked::add(Checked::add(p_.leadIn, p_.audioTotal), p_.trailing);
    return RealTime::fromFrames(rate(), total);
}

RealTime PaddedMonoStream::time() const { return start_ + RealTime::fromFrames(rate(), position_); }

RealMatrix PaddedMonoStream::monoBlock(std::vector<double> &&frames) const {
    return RealMatrix::fromVectorList(std::vector<std::vector<double>>{std::move(frames)}, StorageOrder::RowMajor);
}

RealMatrix PaddedMonoStream::silence(int64_t k) const {
    // Silence passes through the mix-down like any block: one channel of zeros.
    return monoBlock(mixDownToMono({std::vector<double>(size_t(k), 0.0)}));
}

std::optional<RealMatrix> PaddedMonoStream::silenceStep(int64_t &phasePosition, int64_t total, int64_t n) {
    int64_t p = phasePosition;
    if (p >= total) return std::nullopt;
    // The last block of a phase is cut to what is left: total 100, position 90 and n 32 give 10
    // frames, and the next call finds the phase used up. position_ moves with the phase position
    // so that time() follows.
    int64_t k = Checked::add(p, n) > total ? total - p : n;
    phasePosition = Checked::add(phasePosition, k);
    position_ = Checked::add(position_, k);
    return silence(k);
}

void PaddedMonoStream::performCutover(Level level) {
    uint8_t &phase = level == Level::Outer ? outer_ : inner_;
    // An unguarded cutover skips the check and the log, and sets the second phase whatever phase
    // the level was in.
    if (!p_.guardedCutover) {
        phase = secondPhase;
        return;
    }
    if (phase != firstPhase) throw foundation::Fail("Internal error: performCutover called when already cutover");
    phase = secondPhase;
    foundation::Log::info(LogCategory::SampleStream, "cutover = %1",
                          [&] { return LogArgs{foundation::Format::integer(position_)}; });
}

void PaddedMonoStream::setHeldPrefix(const std::vector<double> &frames) {
    held_ = frames;
    heldOffset_ = 0;
}

std::optional<RealMatrix> PaddedMonoStream::advanceInner(int64_t n) {
    if (inner_ == firstPhase) {
        int64_t p = audioPosition_, t = p_.audioTotal;
        int64_t reach = Checked::add(p, n);
        if (p < t) {
            int64_t k = reach > t ? t - p : n;
            std::vector<double> frames;
            if (heldOffset_ < held_.size()) {
                // Frames the host holds come first, as many as there are.
                size_t d = std::min(size_t(k), held_.size() - heldOffset_);
                frames.assign(held_.begin() + ptrdiff_t(heldOffset_), held_.begin() + ptrdiff_t(heldOffset_ + d));
                heldOffset_ += d;
            } else {
                // Only source reads move readPosition_; a source that delivers nothing here leaves
                // frames empty and leads to the cutover below.
                RealMatrix block = streams::read(p_.audio, readPosition_, k);
                std::vector<std::vector<double>> rows = channelVectors(block);
                size_t d = rows.empty() ? 0 : rows.front().size();
                if (d > 0) {
                    readPosition_ = Checked::add(readPosition_, int64_t(d));
                    frames = mixDownToMono(rows);
                }
            }
            if (!frames.empty()) {
                int64_t d = int64_t(frames.size());
                audioPosition_ = Checked::add(audioPosition_, d);
                position_ = Checked::add(position_, d);
                return monoBlock(std::move(frames));
            }
            // The audio ended before its expected total.
        }
        // Reached when the audio total is met or the source delivered nothing, so the first
        // trailing-silence block is returned from this same call and the reader sees no gap.
        performCutover(Level::Inner);
    }
    if (inner_ == secondPhase) {
        if (auto b = silenceStep(silencePosition_, p_.trailing, n)) return b;
        // Once the trailing silence is used up, the inner level ends for good, and advance then
        // marks the outer level ended too.
        inner_ = ended;
    }
    return std::nullopt;
}

std::optional<RealMatrix> PaddedMonoStream::advance(int64_t n) {
    if (outer_ == ended) return std::nullopt;
    // A request below 1 is answered with an empty block before any phase is looked at, so it never
    // cuts over or ends the stream.
    if (n < 1) return silence(0);
    if (outer_ == firstPhase) {
        if (auto b = silenceStep(leadInPosition_, p_.leadIn, n)) return b;
        // The outer cutover continues straight into the inner level, so the call that finds the
        // lead-in used up already returns the first audio block.
        performCutover(Level::Outer);
    }
    std::optional<RealMatrix> b = advanceInner(n);
    if (!b) outer_ = ended;
    return b;
}

RealMatrix PaddedMonoStream::read(int64_t n) {
    if (n < 1) return silence(0);
    std::optional<RealMatrix> b = advance(n);
    // At the end, read answers with an empty block rather than with none.
    return b ? std::move(*b) : silence(0);
}

bool PaddedMonoStream::audioFramePresent(int64_t i) const {
    return streams::read(p_.audio, Checked::add(p_.readStart, i), 1).columns() > 0;
}

// The audio frames the source holds from the read start, at most `limit`:
// the first absent frame, found by halving (audio that ends, ends for good).
int64_t PaddedMonoStream::audioFramesPresent(int64_t limit) const {
    // A present last frame counts every frame up to it as present. Otherwise the search keeps lo
    // just past a present frame and hi at an absent one: with limit 8 and frames 0..4 present, mid
    // 3 gives lo 4, mid 5 gives hi 5, mid 4 gives lo 5, the answer.
    if (limit <= 0 || audioFramePresent(limit - 1)) return std::max<int64_t>(0, limit);
    int64_t lo = 0, hi = limit - 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (audioFramePresent(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A seek stands where reading from the start would: when the audio ends
// before its expected total, the trailing silence follows the audio that is
// there, and the stream ends after it.
RealTime PaddedMonoStream::seek(RealTime t) {
    // The target rounds to the nearest frame and clamps at 0; the held prefix is dropped, so audio
    // after a seek comes only from the source.
    int64_t f = (t - start_).toFrames(rate(), foundation::Rounding::Nearest);
    f = std::max<int64_t>(f, 0);
    held_.clear();
    heldOffset_ = 0;
    if (f < p_.leadIn) {
        outer_ = firstPhase;
        inner_ = firstPhase;
        leadInPosition_ = f;
        audioPosition_ = silencePosition_ = 0;
        readPosition_ = p_.readStart;
        position_ = f;
        return time();
    }
    outer_ = secondPhase;
    leadInPosition_ = p_.leadIn;
    const int64_t a = f - p_.leadIn;
    if (a < p_.audioTotal && audioFramePresent(a)) {
        inner_ = firstPhase;
        audioPosition_ = a;
        silencePosition_ = 0;
    } else {
        // With audioTotal 1000, 600 frames present, trailing 200 and a 700, the audio stops at 600
        // and the silence stands at 100. With a 900 the silence clamps at 200, so the next read
        // ends the stream.
        const int64_t audio = audioFramesPresent(std::min(a, p_.audioTotal));
        inner_ = secondPhase;
        audioPosition_ = audio;
        silencePosition_ = std::min(a - audio, p_.trailing);
    }
    readPosition_ = Checked::add(p_.readStart, audioPosition_);
    // position_ is rebuilt from the phase positions, so it falls short of f when the silence was
    // clamped; the returned time shows where the stream really stands.
    position_ = Checked::add(Checked::add(p_.leadIn, audioPosition_), silencePosition_);
    return time();
}

}  // namespace streams
