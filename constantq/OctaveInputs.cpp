/*
 * Builds a chain of input levels on demand: level 0 holds the lead-in zeros followed by the
 * source's samples, and each deeper level is the level above resampled at half its rate. view
 * calls ensure, which repeats produce until enough frames exist. For a lower level, produce first
 * ensures the level above holds a chunk beyond childFrom, resamples it into this level and
 * advances the parent's childFrom. Each level erases front frames only when neither its own octave
 * (framingFrom, moved by release) nor the level below (childFrom) needs them, and only in large
 * batches. Pointers from view can be invalidated by any later production or release.
 */
#include "constantq/OctaveInputs.h"

#include <algorithm>

#include "foundation/Failure.h"

namespace constantq {

namespace {

// Frames taken from the level above per resampling call: fixed, so that
// the same input gives the same bits.
constexpr int64_t chunk = 1024;
// Frames read from the source (or lead-in zeros given) per call.
constexpr int64_t sourceChunk = 4096;
// A level drops the frames nobody needs once this many have gathered and
// they outnumber the frames it keeps (each frame is then moved less than
// once on average). Small enough that every level's frames stay in the
// processor's cache between their production and their use.
constexpr int64_t trimAt = 8192;

}  // namespace

ResampledStream::ResampledStream(double upstreamRate, int64_t channels, double targetRate)
    : ratio_(targetRate / upstreamRate), rate_(targetRate) {
    // With no resampler, resampleInto copies frames through and finishInto appends nothing.
    if (ratio_ != 1.0) resampler_ = std::make_unique<streams::BlockResampler>(channels);
}

std::vector<double> ResampledStream::resample(const double *frames, int64_t n) {
    std::vector<double> out;
    resampleInto(frames, n, out);
    return out;
}

std::vector<double> ResampledStream::finish() {
    std::vector<double> out;
    finishInto(out);
    return out;
}

void ResampledStream::resampleInto(const double *frames, int64_t n, std::vector<double> &out) {
    if (!resampler_) {
        out.insert(out.end(), frames, frames + n);
        return;
    }
    // The flag is false here and true only in finishInto, which asks for the tail after the last
    // block.
    resampler_->resampleAppend(false, frames, n, streams::OutputRounding{}, ratio_, out);
}

void ResampledStream::finishInto(std::vector<double> &out) {
    const double none = 0.0;  // no frames, at a valid address
    if (resampler_) resampler_->resampleAppend(true, &none, 0, streams::OutputRounding{}, ratio_, out);
}

void ResampledStream::reset() {
    if (resampler_) resampler_->reset();
}

OctaveInputs::OctaveInputs(streams::SampleStream &source, int64_t levels, int64_t leadIn)
    : source_(source), leadInLeft_(leadIn), levels_(size_t(std::max<int64_t>(levels, 1))) {
    double rate = source.rate();
    // Each deeper level halves the rate: a 44100 source gives 22050 at level 1 and 11025 at level
    // 2.
    for (size_t k = 1; k < levels_.size(); ++k) {
        levels_[k].resampled = std::make_unique<ResampledStream>(rate, 1, rate * 0.5);
        rate *= 0.5;
    }
}

double OctaveInputs::rate(int64_t level) const {
    return level == 0 ? source_.rate() : levels_[size_t(level)].resampled->rate();
}

// The source is not rewound; levels start again from wherever it is now.
void OctaveInputs::restart(int64_t leadIn) {
    leadInLeft_ = leadIn;
    for (Level &l : levels_) {
        l.frames.clear();
        l.base = l.framingFrom = l.childFrom = 0;
        l.ended = false;
        if (l.resampled) l.resampled->reset();
    }
}

void OctaveInputs::produceTop(Level &top) {
    if (leadInLeft_ > 0) {
        // The lead-in is given in blocks of at most 4096 zeros before any source read: a lead-in
        // of 10000 takes three calls of 4096, 4096 and 1808.
        const int64_t n = std::min(leadInLeft_, sourceChunk);
        top.frames.insert(top.frames.end(), size_t(n), 0.0);
        leadInLeft_ -= n;
        return;
    }
    // Only the first channel row is kept; an empty block or an empty row marks the top level as
    // ended.
    const foundation::RealMatrix block = source_.read(sourceChunk);
    const auto rows = foundation::RealMatrix::disassemble(block, foundation::StorageOrder::RowMajor);
    if (rows.empty() || rows.front().empty()) {
        top.ended = true;
        return;
    }
    const double *samples = rows.front().data();
    top.frames.insert(top.frames.end(), samples, samples + rows.front().size());
}

void OctaveInputs::produce(int64_t level) {
    Level &l = levels_[size_t(level)];
    if (level == 0) return produceTop(l);
    Level &above = levels_[size_t(level - 1)];
    // The parent may end with fewer frames than asked for; n below counts what it really holds.
    ensure(level - 1, above.childFrom + chunk);
    // n is 0 only once the parent has ended and handed everything down; that case flushes the
    // resampler once and ends this level.
    const int64_t n = std::min(chunk, above.end() - above.childFrom);
    if (n > 0) {
        // childFrom - base turns the absolute frame index into an index within the parent's
        // vector.
        l.resampled->resampleInto(above.frames.data() + (above.childFrom - above.base), n, l.frames);
        above.childFrom += n;
        // The parent may now be trimmed, since the level below no longer needs the frames it took.
        trim(above);
    } else {
        l.resampled->finishInto(l.frames);
        l.ended = true;
    }
}

void OctaveInputs::ensure(int64_t level, int64_t upTo) {
    Level &l = levels_[size_t(level)];
    while (!l.ended && l.end() < upTo) produce(level);
}

void OctaveInputs::trim(Level &l) {
    int64_t needed = l.framingFrom;
    // The deepest level has no child, so only its own octave's need counts.
    if (&l != &levels_.back()) needed = std::min(needed, l.childFrom);
    const int64_t drop = needed - l.base;
    // With base 0 and 9000 frames no longer needed, an end of 12000 drops them (9000 is at least
    // 8192 and at least the 3000 kept); an end of 20000 waits, since 11000 would be kept.
    if (drop < trimAt || drop < l.end() - needed) return;
    l.frames.erase(l.frames.begin(), l.frames.begin() + drop);
    l.base = needed;
}

std::pair<const double *, int64_t> OctaveInputs::view(int64_t level, int64_t from, int64_t n) {
    Level &l = levels_[size_t(level)];
    // Frames before base have been erased and cannot be produced again.
    if (from < l.base) throw foundation::Fail("Internal error: octave input frames already released");
    ensure(level, from + n);
    // A from past the level's end gives a count of 0; a range that runs past the end gives only
    // the frames held.
    const int64_t got = std::clamp<int64_t>(l.end() - from, 0, n);
    return {l.frames.data() + (from - l.base), got};
}


void OctaveInputs::release(int64_t level, int64_t from) {
    Level &l = levels_[size_t(level)];
    // Releases never move backwards, so a smaller from is ignored.
    l.framingFrom = std::max(l.framingFrom, from);
    trim(l);
}

}  // namespace constantq
