#include "spectral/Cepstral.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/Format.h"
#include "foundation/ListSort.h"
#include "foundation/VectorKernels.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStream.h"
#include "spectral/Peak.h"

namespace spectral {

using foundation::RealMatrix;
using foundation::StorageOrder;

namespace Cepstrum {

namespace {

constexpr int64_t maxCandidates = 5;

double pitchOf(double frequency) { return 69.0 + 12.0 * std::log(frequency / 440.0) / std::log(2.0); }
double frequencyOf(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

int kernelCount(size_t n) {
    if (n > size_t(INT_MAX)) throw foundation::OverflowFailure();
    return static_cast<int>(n);
}

// The rahmonic chain of flagged peak i: i, then the flagged index at (or
// next to) the quefrency of i plus that of the last index, while inside v.
std::vector<int64_t> chainOf(int64_t i, int64_t offset, const std::vector<bool> &flagged) {
    const int64_t n = static_cast<int64_t>(flagged.size());
    std::vector<int64_t> chain{i};
    int64_t last = i;
    for (;;) {
        int64_t k = i + offset + last;
        if (!(k - 1 >= 0 && k + 1 < n)) break;
        if (flagged[size_t(k)]) last = k;
        else if (flagged[size_t(k - 1)]) last = k - 1;
        else if (flagged[size_t(k + 1)]) last = k + 1;
        else break;
        chain.push_back(last);
    }
    return chain;
}

}  // namespace

CepstralFrames prepareColumns(const std::function<RealMatrix()> &readOne, int64_t blockSize) {
    CepstralFrames out;
    for (int64_t j = 0; j < blockSize; ++j) {
        RealMatrix m = readOne();
        int64_t count = m.dims().size() == 2 ? m.columns() : 0;
        if (count == 0) break;
        if (count > 1)
            throw foundation::Fail("Internal error: read (s, 1) returned " + foundation::Format::integer(count) +
                                   " more than one column");
        std::vector<double> frame = *RealMatrix::vectorAt(0, m, StorageOrder::ColumnMajor);
        out.rms.push_back(foundation::vectors::rms(frame.data(), 0, kernelCount(frame.size())));
        out.frames.push_back(std::move(frame));
    }
    return out;
}

std::vector<double> magnitudes(const std::vector<double> &frame, const std::vector<double> &window, const FFTHandle &fft) {
    const int64_t n = CepstrumStage::fftSize;
    std::vector<double> x(size_t(n), 0.0);
    FFTFrames::padTo(frame.data(), int64_t(frame.size()), n, x.data());
    FFTFrames::checkEqualLengths(int64_t(window.size()), n);
    foundation::vectors::multiply(x.data(), x.data(), 0, window.data(), 0, int(n));
    FFTFrames::checkFFTSize(fft, n);
    std::vector<double> mags(size_t(n / 2 + 1), 0.0), out(size_t(n / 2 + 1), 0.0);
    fft.forwardMagnitude(x.data(), mags.data());
    foundation::vectors::scale(out.data(), mags.data(), 0, int(n / 2 + 1), 1.0 / double(n));
    return out;
}

std::vector<double> cepstrum(const std::vector<double> &spectrum, const FFTHandle &fft) {
    if (int64_t(spectrum.size()) != fft.size() / 2 + 1) throw foundation::LengthFailure();
    std::vector<double> out(size_t(fft.size()), 0.0);
    fft.inverseCepstral(spectrum.data(), out.data());
    return out;
}

Slice sliceOf(const CepstrumStage &stage) {
    int64_t q0 = foundation::Real::toInt64(stage.rate / stage.maxFrequency, stage.q0Rounding);
    int64_t q1 = foundation::Real::toInt64(stage.rate / stage.minFrequency, stage.q1Rounding);
    return Slice{q0, foundation::Checked::add(foundation::Checked::sub(q1, q0), 1)};
}

std::vector<PitchCandidate> candidates(const std::vector<double> &v, int64_t offset, double rate) {
    const int64_t n = static_cast<int64_t>(v.size());
    std::vector<bool> flagged(size_t(n), false);
    std::vector<int64_t> peaks;
    double largest = 0.0;
    for (int64_t i = n - 1; i >= 0; --i) {
        if (!Peak::isLocalPeak(i, v)) continue;
        flagged[size_t(i)] = true;
        peaks.push_back(i);
        largest = std::max(largest, v[size_t(i)]);
    }
    std::reverse(peaks.begin(), peaks.end());
    const double threshold = 0.2 * largest;

    std::vector<double> weighted(size_t(n), 0.0);
    const double slope = 1.5 / ((0.015 - 0.001) * rate);
    for (int64_t i = 0; i < n; ++i) {
        double mass = Peak::mass(i, v);
        if (flagged[size_t(i)]) {
            std::vector<int64_t> chain = chainOf(i, offset, flagged);
            if (chain.size() >= 3) {
                const double a = v[size_t(i)], b = v[size_t(chain[1])];
                if (0.2 * b < a && 0.2 * a < b && (a > threshold || b > threshold)) {
                    for (int64_t j : chain) flagged[size_t(j)] = false;
                    mass = 0.0;
                    for (int64_t j : chain) mass += Peak::mass(j, v);
                }
            }
        }
        const double weight = 1.0 + slope * (double(i) - (0.001 * rate - double(offset)));
        weighted[size_t(i)] = mass * weight;
    }

    double total = 0.0;
    for (int64_t i : peaks) total += weighted[size_t(i)];
    std::vector<int64_t> order = peaks;
    foundation::Sort::indicesByKey(order, weighted);
    if (int64_t(order.size()) > maxCandidates) order.resize(size_t(maxCandidates));

    std::vector<PitchCandidate> out;
    for (int64_t i : order) {
        std::optional<double> p = Peak::interpolate(i, v);
        if (!p) throw foundation::Fail("Internal error: local peak couldn't be interpolated");
        const double f0 = rate / (double(offset) + *p);
        out.push_back(PitchCandidate{pitchOf(f0), total == 0.0 ? 0.0 : 5.0 * weighted[size_t(i)] / total});
    }
    return out;
}

namespace {

// The refinement's index map. A candidate at bin k is first taken to the bin
// of the largest magnitude (the lowest of equals) among the bins whose
// quefrency (2048 / j for bin j) lies within two cepstral indices of bin
// k's, and at least the two bins either side of k. The cepstral pitch of a
// high note can be more than an index off: a piano note's partials fall
// fast, and that slope of the log spectrum pulls the cepstral peak towards
// shorter quefrencies, about 1.2 indices at G5 (+70 cents, three bins). The
// nearest local peak there is often a small one on the flank of the note's
// peak, 10 to 20 dB below it. Two indices hold that and no more: the window
// spans a semitone and a quarter either way at 1 kHz, and below bin 256 (3
// kHz) it ends above 0.8 k and below 1.34 k, never at the next harmonic;
// a second voice a minor third above a note of the tracked range (up to 1760
// Hz, +270 cents) lies beyond it.
int64_t strongestNear(int64_t k, const std::vector<double> &spectrum) {
    constexpr int64_t n = CepstrumStage::fftSize, reach = 2, lobe = 2;
    const int64_t last = static_cast<int64_t>(spectrum.size()) - 1;
    // The first bin j with n / j <= n / k + reach, and the last with
    // n / j >= n / k - reach.
    const int64_t from =
        std::clamp<int64_t>(std::min(k - lobe, (k * n + n + reach * k - 1) / (n + reach * k)), 0, last);
    const int64_t to = reach * k < n ? std::min(last, std::max(k + lobe, k * n / (n - reach * k))) : last;
    int64_t best = from;
    for (int64_t i = from + 1; i <= to; ++i)
        if (spectrum[size_t(i)] > spectrum[size_t(best)]) best = i;
    return best;
}

// How the map reads a frame, from the refinement's lowest bin up. A bin
// stands out of the frame's noise when it is at least 2.5 times (8 dB
// above) their median magnitude: a bin of noise (its magnitude Rayleigh
// distributed) passes k times the median with probability 2^-(k k), 1.3 %
// for 2.5. A partial is present when it is a local peak within 20 dB of the
// frame's largest magnitude that stands out; nothing sounds near a bin whose
// window's largest magnitude is more than 40 dB below the largest; a peak an
// octave below a present partial is the note's own fundamental when it is
// present and no more than 12 dB below. In white noise nearly every local
// peak lies within 20 dB of the largest: without the noise test the octave
// steps took its candidates down to the bass.
struct Partials {
    const std::vector<double> &spectrum;
    int64_t lo = 0;
    double present = 0.0, silent = 0.0;

    Partials(const std::vector<double> &s, int64_t lowest) : spectrum(s), lo(lowest) {
        const double top = lo < int64_t(s.size()) ? *std::max_element(s.begin() + lo, s.end()) : 0.0;
        present = top * 0.1, silent = top * 0.01;
    }
    // More than half the bins lie below 40 % of it. (Counting them at each
    // question costs a quarter of finding the median once a frame.)
    bool standsOut(int64_t i) const {
        const double below = spectrum[size_t(i)] * 0.4;
        int64_t n = 0;
        for (size_t j = size_t(lo); j < spectrum.size(); ++j) n += spectrum[j] < below;
        return 2 * n > int64_t(spectrum.size()) - lo;
    }
    bool isPresent(int64_t i) const {
        return Peak::isLocalPeak(i, spectrum) && spectrum[size_t(i)] >= present && standsOut(i);
    }
    bool isOctaveBelow(int64_t low, int64_t high) const {
        return low < high && isPresent(low) && spectrum[size_t(low)] >= spectrum[size_t(high)] * 0.25;
    }
};

// The map proper: the strongest bin near k, then, when nothing sounds there,
// the first present partial at a multiple of the candidate's frequency f
// (a clarinet's C5 is weak at 2f and silent at f/3, where its cepstrum can
// put a candidate); then, while there is one, the octave below. An organ's
// fundamental lies within a few dB of its strongest partial, while its
// cepstrum often peaks at a half or a quarter of the period. Candidates
// taken to the same bin get the same pitch, and their saliences add up in
// the decoding.
int64_t peakOfNote(double f, int64_t k, const Partials &partials, int64_t hi,
                   const std::function<int64_t(double)> &toBin) {
    const std::vector<double> &spectrum = partials.spectrum;
    int64_t at = strongestNear(k, spectrum);
    if (spectrum[size_t(at)] < partials.silent)
        for (int64_t j = 2; toBin(f * double(j)) < hi; ++j) {
            const int64_t q = strongestNear(toBin(f * double(j)), spectrum);
            if (partials.isPresent(q)) {
                at = q;
                break;
            }
        }
    while (partials.isPresent(at) && (at + 1) / 2 >= partials.lo) {
        const int64_t below = strongestNear((at + 1) / 2, spectrum);
        if (!partials.isOctaveBelow(below, at)) break;
        at = below;
    }
    return at;
}

}  // namespace

// A candidate left where it lies when nothing stands out of the noise would
// still be drawn: in white noise the candidates lie near 1.4 kHz frame after
// frame, and the decoding follows them.
std::vector<PitchCandidate> refine(const std::vector<PitchCandidate> &candidates, const std::vector<double> &spectrum,
                                   const CepstrumStage &stage) {
    const double perBin = double(CepstrumStage::fftSize) / stage.rate;
    auto toBin = [&](double f) { return foundation::Real::toInt64(f * perBin, stage.refineRounding); };
    const int64_t lo = std::max<int64_t>(toBin(stage.refineLow), 8);
    const int64_t hi = std::min<int64_t>(toBin(stage.refineHigh), int64_t(spectrum.size()));
    const Partials partials(spectrum, lo);
    std::vector<PitchCandidate> out;
    for (const PitchCandidate &c : candidates) {
        const double f = frequencyOf(c.pitch);
        const int64_t k = toBin(f);
        double refined = f;
        if (lo <= k && k < hi) {
            const int64_t at = peakOfNote(f, k, partials, hi, toBin);
            if (!partials.standsOut(at)) continue;  // no partial holds the note up
            if (std::optional<double> p = Peak::interpolate(at, spectrum)) refined = *p / perBin;
        }
        const bool within = stage.refineLow <= refined && refined < stage.refineHigh;
        out.push_back(within ? PitchCandidate{pitchOf(refined), c.salience} : c);
    }
    return out;
}

CepstralColumn analyse(const std::vector<double> &frame, const CepstrumStage &stage) {
    std::vector<double> spectrum = magnitudes(frame, *stage.window, stage.fft);
    std::vector<double> cep = cepstrum(spectrum, stage.fft);
    Slice s = sliceOf(stage);
    if (s.offset < 0 || s.length < 0 || s.offset > int64_t(cep.size()) - s.length) throw foundation::SubscriptFailure();
    std::vector<double> slice(cep.begin() + s.offset, cep.begin() + s.offset + s.length);
    CepstralColumn column;
    column.candidates = refine(candidates(slice, s.offset, stage.rate), spectrum, stage);
    return column;
}

}  // namespace Cepstrum

namespace {

class CepstralFrameStream : public CepstralStream {
public:
    CepstralFrameStream(std::unique_ptr<streams::BlockStream> frames, CepstrumStage stage)
        : frames_(std::move(frames)), stage_(std::move(stage)) {}
    CepstralFrameStream(const CepstralFrameStream &o) : frames_(o.frames_->clone()), stage_(o.stage_) {}

    std::unique_ptr<CepstralStream> clone() const override { return std::make_unique<CepstralFrameStream>(*this); }
    std::optional<CepstralColumn> read() override { return columnOf(frames_->read()); }
    // The frame is read under the deadline: pending when it could not come
    // before it.
    streams::BlockRead<CepstralColumn> readBefore(const streams::Deadline &deadline,
                                                  const foundation::ClockFn &clock) override {
        streams::BlockRead<RealMatrix> frame = frames_->readBefore(deadline, clock);
        if (frame.pending) return {std::nullopt, true};
        return {columnOf(std::move(frame.block)), false};
    }
    RealTime time() const override { return frames_->time(); }
    RealTime startTime() const override { return frames_->startTime(); }

private:
    std::optional<CepstralColumn> columnOf(std::optional<RealMatrix> frame) const {
        CepstralFrames block = Cepstrum::prepareColumns(
            [&frame] {
                return frame ? *frame
                             : RealMatrix::constant(StorageOrder::ColumnMajor, {0, CepstrumStage::fftSize}, 0.0);
            },
            1);
        if (block.frames.empty()) return std::nullopt;
        CepstralColumn column = Cepstrum::analyse(block.frames.front(), stage_);
        column.rms = block.rms.front();
        return column;
    }

    std::unique_ptr<streams::BlockStream> frames_;
    CepstrumStage stage_;
};

}  // namespace

std::unique_ptr<CepstralStream> cepstralStream(const streams::RandomAccess &source, const CepstrumStage &stage,
                                               RealTime origin) {
    const int64_t n = CepstrumStage::fftSize;
    FrameStage frames = FrameStage::of(source, -n / 2, CepstrumStage::hop, FrameTransform{n, stage.window, stage.fft},
                                       origin);
    auto raw = std::make_unique<FrameStream<RealMatrix>>(frames, ChannelHandling::Mixed, n / 2,
                                                         [](const Frame &f, RealTime) {
                                                             std::vector<std::vector<double>> one;
                                                             one.emplace_back(f.channels.front(),
                                                                              f.channels.front() + f.length);
                                                             return RealMatrix::fromVectorList(std::move(one),
                                                                                               StorageOrder::ColumnMajor);
                                                         });
    return std::make_unique<CepstralFrameStream>(std::move(raw), stage);
}

}  // namespace spectral
