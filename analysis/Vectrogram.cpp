#include "analysis/Vectrogram.h"
#include "analysis/PeakSetColumns.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "audiofile/Precondition.h"
#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "foundation/Vector.h"
#include "foundation/VectorKernels.h"
#include "spectral/FFT.h"
#include "spectral/FrameStream.h"
#include "spectral/Reassigning.h"
#include "spectral/Window.h"
#include "streams/ColumnArray.h"

namespace analysis::Vectrogram {

namespace simd = foundation::simd;
using simd::Level;

namespace {

struct Band {
    int64_t halfWidth;
    double low, high;
};

// Whether bin i of the n values is a local minimum: left neighbour strictly
// greater, right one greater or equal (a missing neighbour passes).
bool isMinimum(const double *v, int64_t n, int64_t i) {
    return (i == 0 || v[i - 1] > v[i]) && (i == n - 1 || v[i + 1] >= v[i]);
}

// The local minimum nearest bin i (0 <= i < n) of values without NaN, which
// have one at least; at equal distance the higher one.
int64_t nearestMinimum(const double *v, int64_t n, int64_t i) {
    for (int64_t d = 0;; ++d) {
        if (i + d < n && isMinimum(v, n, i + d)) return i + d;
        if (d > 0 && i - d >= 0 && isMinimum(v, n, i - d)) return i - d;
    }
}

// Whether bin i of the segment is a peak of half width w: above every bin
// within w to its left and no lower than every bin within w to its right,
// bins outside the segment passing.
bool isPeak(const double *m, int64_t i, int64_t start, int64_t end, int64_t w) {
    const double v = m[i];
    for (int64_t j = 1; j <= w; ++j) {
        if (i - j >= start && !(m[i - j] < v)) return false;
        if (i + j < end && !(m[i + j] <= v)) return false;
    }
    return true;
}

// Writes, from `found` on, the bins i in from .. to - 1 that are peaks, each
// at least W from both ends of its segment, without branches on the values
// (a noisy spectrum would mispredict about every other test); the end of
// what it wrote.
template <int W>
int64_t *innerPeaks(const double *v, int64_t from, int64_t to, int64_t *found) {
    for (int64_t i = from; i < to; ++i) {
        bool p = true;
        for (int j = 1; j <= W; ++j) p &= (v[i - j] < v[i]) & (v[i + j] <= v[i]);
        *found = i;
        found += p;
    }
    return found;
}

#if defined(__x86_64__)

// Where the bits of a 4-bit mask are set, in order (unused lanes 0).
struct Lanes {
    alignas(32) int64_t at[16][4];
};
constexpr Lanes lanesOfMasks() {
    Lanes l{};
    for (int mask = 0; mask < 16; ++mask)
        for (int bit = 0, n = 0; bit < 4; ++bit)
            if (mask >> bit & 1) l.at[mask][n++] = bit;
    return l;
}
constexpr Lanes lanes = lanesOfMasks();

// innerPeaks<W>, four bins a step: the same comparisons as vector masks, the
// peaks of a step written as one store of four bins of which the first
// popcount(mask) count (the rest is overwritten by the next step, or lies in
// room the caller gave for every bin).
template <int W>
KS_SIMD_AVX2 int64_t *innerPeaksAvx2(const double *v, int64_t from, int64_t to,
                                                                int64_t *found) {
    int64_t i = from;
    for (; i + 4 <= to; i += 4) {
        const __m256d c = _mm256_loadu_pd(v + i);
        __m256d p = _mm256_cmp_pd(_mm256_loadu_pd(v + i - 1), c, _CMP_LT_OQ);
        p = _mm256_and_pd(p, _mm256_cmp_pd(_mm256_loadu_pd(v + i + 1), c, _CMP_LE_OQ));
        for (int j = 2; j <= W; ++j) {
            p = _mm256_and_pd(p, _mm256_cmp_pd(_mm256_loadu_pd(v + i - j), c, _CMP_LT_OQ));
            p = _mm256_and_pd(p, _mm256_cmp_pd(_mm256_loadu_pd(v + i + j), c, _CMP_LE_OQ));
        }
        const int mask = _mm256_movemask_pd(p);
        const __m256i at = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes.at[mask]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(found), _mm256_add_epi64(at, _mm256_set1_epi64x(i)));
        found += _mm_popcnt_u32(unsigned(mask));
    }
    return innerPeaks<W>(v, i, to, found);
}

#endif

int64_t *innerPeaksPortable(int64_t w, const double *v, int64_t from, int64_t to, int64_t *found) {
    switch (w) {
    case 2: return innerPeaks<2>(v, from, to, found);
    case 3: return innerPeaks<3>(v, from, to, found);
    case 4: return innerPeaks<4>(v, from, to, found);
    default:
        for (int64_t i = from; i < to; ++i)
            if (isPeak(v, i, from - w, to + w, w)) *found++ = i;
        return found;
    }
}

#if defined(__x86_64__)
int64_t *innerPeaksWide(int64_t w, const double *v, int64_t from, int64_t to, int64_t *found) {
    switch (w) {
    case 1: return innerPeaksAvx2<1>(v, from, to, found);
    case 2: return innerPeaksAvx2<2>(v, from, to, found);
    case 3: return innerPeaksAvx2<3>(v, from, to, found);
    case 4: return innerPeaksAvx2<4>(v, from, to, found);
    default: return innerPeaksPortable(w, v, from, to, found);
    }
}
#else
constexpr auto innerPeaksWide = innerPeaksPortable;
#endif

int64_t *innerPeaks(Level level, int64_t w, const double *v, int64_t from, int64_t to, int64_t *found) {
    return simd::pick(level, innerPeaksPortable, innerPeaksWide, nullptr)(w, v, from, to, found);
}

// The peaks of half width w within the segment, in bin order: the bins near
// the ends with the bounds checked.
void peaksIn(Level level, const std::vector<double> &m, const Segment &s, std::vector<int64_t> &out) {
    const int64_t w = std::max<int64_t>(0, s.halfWidth), end = s.start + s.length;
    const double *v = m.data();
    const int64_t innerStart = std::min(end, s.start + w), innerEnd = std::max(innerStart, end - w);
    for (int64_t i = s.start; i < innerStart; ++i)
        if (isPeak(v, i, s.start, end, w)) out.push_back(i);
    const size_t before = out.size();
    out.resize(before + size_t(innerEnd - innerStart));
    out.resize(size_t(innerPeaks(level, w, v, innerStart, innerEnd, out.data() + before) - out.data()));
    for (int64_t i = innerEnd; i < end; ++i)
        if (isPeak(v, i, s.start, end, w)) out.push_back(i);
}

double pitchOf(double f) {
    if (!(f > 0.0) || !std::isfinite(f)) return 0.0;
    return 69.0 + 12.0 * std::log2(f / 440.0);
}

double frequencyOfPitch(double p) { return 440.0 * std::pow(2.0, (p - 69.0) / 12.0); }

const double spectrumScale = 1.0 / std::sqrt(double(fftSize));

// a / b for the complex numbers a[0] + i a[1] and b[0] + i b[1].
struct Complex {
    double re, im;
};
Complex quotient(const double *a, const double *b) {
    const double d = b[0] * b[0] + b[1] * b[1];
    return Complex{(a[0] * b[0] + a[1] * b[1]) / d, (a[1] * b[0] - a[0] * b[1]) / d};
}

bool hasNaN(const std::vector<double> &v) {
    bool found = false;
    for (double x : v) found |= std::isnan(x);
    return found;
}

// The bits of x as an unsigned number in the order of the values (NaN
// aside), -0 taken as +0.
uint64_t orderedBits(double x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x + 0.0);
    return bits >> 63 ? ~bits : bits | uint64_t(1) << 63;
}

// A sixteenth of an octave: the top 16 bits (sign, exponent, 4 bits of
// mantissa) of orderedBits.
uint64_t stepOf(double x) { return orderedBits(x) >> 48; }

// The highest step that at least maxPoints of the values reach: counted in
// steps below the highest value's, the last count taking all lower ones.
uint64_t floorStep(const std::vector<double> &values) {
    constexpr uint64_t counts = 128;
    uint64_t top = 0;
    for (double v : values) top = std::max(top, stepOf(v));
    uint32_t below[counts] = {};
    for (double v : values) ++below[std::min(top - stepOf(v), counts - 1)];
    size_t reached = 0;
    for (uint64_t b = 0; b < counts - 1; ++b)
        if ((reached += below[b]) >= maxPoints) return top - b;
    return 0;
}

// out[r] = bins[p] for the rank r of each of the n values (at most `last`):
// the number of values before it when they are ordered strongest first,
// equal ones by position. Comparisons and counts only, so every build of
// it gives the same result.
[[gnu::always_inline]] inline void placeByRankLoop(const double *values, const int64_t *bins, size_t n, int64_t *out,
                                                   int64_t last) {
    for (size_t p = 0; p < n; ++p) {
        const double v = values[p];
        int64_t rank = 0;
        for (size_t q = 0; q < p; ++q) rank += values[q] >= v;
        for (size_t q = p + 1; q < n; ++q) rank += values[q] > v;
        out[std::min(rank, last)] = bins[p];
    }
}
void placeByRankScalar(const double *values, const int64_t *bins, size_t n, int64_t *out, int64_t last) {
    placeByRankLoop(values, bins, n, out, last);
}
KS_SIMD_AVX2 void placeByRankAvx2(const double *values, const int64_t *bins, size_t n, int64_t *out, int64_t last) {
    placeByRankLoop(values, bins, n, out, last);
}

// Keeps the maxPoints strongest of more candidate bins of m, strongest first,
// equal values in bin order, without a comparison sort (whose branches on
// the values a spectrum's peaks mispredict about half the time): the bins
// from the step that maxPoints of them reach on are each placed by the count
// of those before it. `values` is working room.
void keepStrongest(Level level, const std::vector<double> &m, std::vector<int64_t> &chosen,
                   std::vector<double> &values) {
    if (!std::is_sorted(chosen.begin(), chosen.end())) std::sort(chosen.begin(), chosen.end());
    values.resize(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) values[i] = m[size_t(chosen[i])];
    const uint64_t floor = floorStep(values);
    size_t kept = 0;
    for (size_t i = 0; i < chosen.size(); ++i) {
        values[kept] = values[i];
        chosen[kept] = chosen[i];
        kept += stepOf(values[i]) >= floor;
    }
    int64_t strongest[maxPoints + 1];  // the last slot takes the rest
    simd::pick(level, placeByRankScalar, placeByRankAvx2, nullptr)(values.data(), chosen.data(), kept, strongest,
                                                                   maxPoints);
    chosen.assign(strongest, strongest + maxPoints);
}

// selectBins into `chosen`; `values` is working room.
void chooseBins(Level level, const std::vector<double> &m, const std::vector<Segment> &segments,
                std::vector<int64_t> &chosen, std::vector<double> &values) {
    chosen.clear();
    const int64_t n = int64_t(m.size());
    if (hasNaN(m)) throw foundation::UnorderedFailure();
    if (n == 0) return;
    chosen.reserve(m.size());
    for (const Segment &s : segments) {
        const int64_t end = foundation::Checked::add(s.start, s.length);
        if (s.start < 0 || end >= n) throw foundation::SubscriptFailure();
        const int64_t start = nearestMinimum(m.data(), n, s.start);
        const int64_t length = std::max<int64_t>(0, nearestMinimum(m.data(), n, end) - start);
        peaksIn(level, m, Segment{start, s.halfWidth, length}, chosen);
    }
    if (chosen.size() > maxPoints) keepStrongest(level, m, chosen, values);
}

}  // namespace

std::vector<int64_t> peaks(foundation::simd::Level level, const std::vector<double> &m, const Segment &s) {
    if (level > simd::level()) throw foundation::Fail("The processor lacks the instructions of this form");
    const int64_t end = foundation::Checked::add(s.start, s.length);
    if (s.start < 0 || s.length < 0 || end > int64_t(m.size())) throw foundation::SubscriptFailure();
    std::vector<int64_t> out;
    out.reserve(size_t(s.length));
    peaksIn(level, m, s, out);
    return out;
}

double upperFrequency(double rate, double top) { return std::max(4800.0, std::min(rate / 2.0, top)); }

std::vector<Segment> segments(double rate, double top, foundation::Rounding rounding) {
    const Band bands[] = {{2, 700.0, 1600.0}, {3, 1600.0, 4800.0}, {4, 4800.0, upperFrequency(rate, top)}};
    const double perHz = double(fftSize) / rate;
    auto clamp = [](int64_t b) { return std::clamp<int64_t>(b, 0, bins - 1); };
    std::vector<Segment> out;
    for (const Band &b : bands) {
        const int64_t start = clamp(foundation::Real::toInt64(b.low * perHz, rounding));
        const int64_t end = clamp(foundation::Real::toInt64(b.high * perHz + 1e-8, rounding));
        out.push_back(Segment{start, b.halfWidth, end - start});
    }
    return out;
}

std::vector<int64_t> selectBins(const std::vector<double> &m, const std::vector<Segment> &segments) {
    return selectBins(simd::level(), m, segments);
}

std::vector<int64_t> selectBins(Level level, const std::vector<double> &m, const std::vector<Segment> &segments) {
    if (level > simd::level()) throw foundation::Fail("The processor lacks the instructions of this form");
    std::vector<int64_t> chosen;
    std::vector<double> values;
    chooseBins(level, m, segments, chosen, values);
    return chosen;
}

Stage stage(double rate, double top, foundation::Rounding rounding) {
    const int64_t n = foundation::Real::toInt64(double(fftSize), rounding);
    std::vector<double> w = spectral::Window::periodic(n, spectral::Window::hann());
    Stage s{rate, segments(rate, top, rounding), spectral::FFTHandle::create(fftSize), nullptr, 0};
    s.ramp = std::make_shared<const std::vector<double>>(spectral::Window::ramped(w, double(fftSize), timeUnit));
    return s;
}

PeakSet framePoints(const double *samples, int64_t length, RealTime frameTime, const Stage &stage) {
    FrameScratch scratch;
    return framePoints(samples, length, frameTime, stage, scratch);
}

namespace {

// Both spectra of the frame / sqrt(2048), H and |H| normalised into w: the
// ramped spectrum stays unscaled, as only its chosen bins are used.
void spectra(const double *samples, int64_t length, const Stage &stage, FrameScratch &w) {
    const auto given = std::ptrdiff_t(std::clamp<int64_t>(length, 0, fftSize));
    w.frame.resize(size_t(fftSize));
    std::copy(samples, samples + given, w.frame.begin());
    std::fill(w.frame.begin() + given, w.frame.end(), 0.0);
    w.x.resize(size_t(2 * bins));
    stage.fft.forwardInterleaved(w.frame.data(), w.x.data());
    for (double &v : w.x) v *= spectrumScale;
    const std::vector<double> &ramp = *stage.ramp;
    for (size_t i = 0; i < w.frame.size(); ++i) w.frame[i] *= ramp[i];
    w.xt.resize(size_t(2 * bins));
    stage.fft.forwardInterleaved(w.frame.data(), w.xt.data());
    spectral::FrequencyDomainWindows::applyInto(w.x, spectral::FrequencyDomainWindow::PostHann, w.h);
    w.m.resize(size_t(bins));
    spectral::FFTHandle::magnitudes(w.h.data(), int(bins), w.m.data());
    foundation::RealVector::normaliseInto(w.m, stage.normaliseMode, w.normalised);
}

// The point of chosen bin k, reassigned by D / H and XT / H there.
Point pointAt(int64_t k, RealTime frameTime, const Stage &stage, const FrameScratch &w) {
    const double perBin = stage.rate / double(fftSize);
    const double *h = w.h.data() + 2 * k;
    double d[2];
    foundation::vectors::postHannDerivBin(w.x.data(), int64_t(w.x.size()), k, d);
    const double xt[2] = {w.xt[size_t(2 * k)] * spectrumScale, w.xt[size_t(2 * k + 1)] * spectrumScale};
    const double dImag = quotient(d, h).im;
    const double offset = quotient(xt, h).re * timeUnit;  // samples
    Point p{frameTime, w.normalised[size_t(k)], double(k) * perBin, k, std::nullopt};
    // A bin over (almost) nothing keeps its own frequency and the frame's time.
    if (w.m[size_t(k)] >= 1e-10 && std::isfinite(dImag) && std::isfinite(offset) && std::abs(offset) <= double(fftSize)) {
        p.frequency = (double(k) - dImag) * perBin;
        p.time = frameTime + RealTime::fromSeconds(offset / stage.rate);
    }
    return p;
}

}  // namespace

PeakSet framePoints(const double *samples, int64_t length, RealTime frameTime, const Stage &stage, FrameScratch &w) {
    if (int64_t(stage.ramp->size()) != fftSize) throw foundation::Fail("Argument vectors must be of equal length");
    if (stage.fft.size() != fftSize) throw foundation::LengthFailure();
    spectra(samples, length, stage, w);
    chooseBins(simd::level(), w.normalised, stage.segments, w.chosen, w.values);
    PeakSet out;
    out.reserve(w.chosen.size());
    for (int64_t k : w.chosen) out.push_back(pointAt(k, frameTime, stage, w));
    return out;
}

namespace {

// The first point of each bin of a set, found through chains of the points
// by the bin's low bits, in the set's order.
class PointsByBin {
public:
    explicit PointsByBin(const PeakSet &points) : points_(points), next_(points.size(), -1) {
        first_.fill(-1);
        for (size_t i = points.size(); i-- > 0;) {
            int64_t &head = first_[slotOf(points[i].bin)];
            next_[i] = head;
            head = int64_t(i);
        }
    }

    const Point *find(int64_t bin) const {
        for (int64_t i = first_[slotOf(bin)]; i >= 0; i = next_[size_t(i)])
            if (points_[size_t(i)].bin == bin) return &points_[size_t(i)];
        return nullptr;
    }

private:
    static size_t slotOf(int64_t bin) { return size_t(uint64_t(bin) % 1024); }

    const PeakSet &points_;
    std::array<int64_t, 1024> first_;
    std::vector<int64_t> next_;
};

}  // namespace

PeakSet link(const PeakSet &current, const PeakSet &previous) {
    const PointsByBin before(previous);
    static constexpr int64_t offsets[] = {-1, 1, -2, 2, -3, 3, -4, 4, -5};
    PeakSet out;
    out.reserve(current.size());
    for (const Point &c : current) {
        Point p = c;
        p.link.reset();
        if (before.find(c.bin)) {
            p.link = c.bin;
        } else {
            // The semitone either side, worked out for the first neighbour.
            double low = 0.0, high = -1.0;
            bool window = false;
            for (int64_t o : offsets) {
                int64_t bin = 0;
                if (__builtin_add_overflow(c.bin, o, &bin)) continue;
                const Point *q = before.find(bin);
                if (!q) continue;
                if (!window) {
                    const double pitch = pitchOf(c.frequency);
                    low = frequencyOfPitch(pitch - 1.0), high = frequencyOfPitch(pitch + 1.0), window = true;
                }
                if (low <= q->frequency && q->frequency <= high) {
                    p.link = q->bin;
                    break;
                }
            }
        }
        out.push_back(p);
    }
    return out;
}

namespace {

// The frame stream's unlinked sets, linked to the set before.
class LinkedStream : public PointStream {
public:
    explicit LinkedStream(std::unique_ptr<PointStream> frames) : frames_(std::move(frames)) {}
    LinkedStream(const LinkedStream &o) : frames_(o.frames_->clone()), previous_(o.previous_) {}

    std::unique_ptr<PointStream> clone() const override { return std::make_unique<LinkedStream>(*this); }
    std::optional<PeakSet> read() override {
        std::optional<PeakSet> set = frames_->read();
        if (!set) return std::nullopt;
        if (previous_) *set = link(*set, *previous_);
        previous_ = *set;
        return set;
    }
    RealTime time() const override { return frames_->time(); }
    RealTime startTime() const override { return frames_->startTime(); }

private:
    std::unique_ptr<PointStream> frames_;
    std::optional<PeakSet> previous_;
};

}  // namespace

std::unique_ptr<PointStream> pointStream(const streams::RandomAccess &source, const Stage &stage, RealTime origin) {
    spectral::FrameStage frames = spectral::FrameStage::of(
        source, -fftSize / 2, hop, spectral::FrameTransform{fftSize, nullptr, stage.fft}, origin);
    auto raw = std::make_unique<spectral::FrameStream<PeakSet>>(
        frames, spectral::ChannelHandling::Mixed, fftSize / 2,
        [stage, scratch = FrameScratch()](const spectral::Frame &f, RealTime time) mutable {
            return framePoints(f.channels.front(), f.length, time, stage, scratch);
        });
    return std::make_unique<LinkedStream>(std::move(raw));
}

Analysis create(const streams::RandomAccess &source, double top, foundation::Rounding rounding, int64_t id,
                foundation::ClockFn clock, const storage::TempFolder &tempDir) {
    audiofile::Precondition::mono24kHz(name, source);
    Stage s = stage(source.rate, top, rounding);
    Columns::Params p;
    p.id = id;
    p.columnsOf = [](const PeakSet &set) { return std::vector<PeakSet>{set}; };
    p.assemble = [](std::vector<PeakSet> &&sets) { return std::move(sets); };
    p.clock = std::move(clock);
    auto columns = std::make_shared<Columns>(std::move(p), pointStream(source, s),
                                             std::make_shared<const PeakSetColumns>(tempDir));
    return Analysis{std::move(columns), source.rate, source.rate / double(hop), RealTime()};
}

namespace {

// The trails of a group, newest point first, in bin order.
std::vector<Trail> closed(std::map<int64_t, Trail> &trails) {
    std::vector<Trail> group;
    group.reserve(trails.size());
    for (auto &[bin, t] : trails) {
        std::reverse(t.points.begin(), t.points.end());
        group.push_back(std::move(t));
    }
    return group;
}

}  // namespace

std::vector<Trail> TrailAssembly::add(const PeakSet &set) {
    std::map<int64_t, Trail> next;
    for (const Point &p : set) {
        Trail t{p.magnitude, {}};
        auto it = p.link ? open_.find(*p.link) : open_.end();
        if (it != open_.end()) {
            t = std::move(it->second);
            open_.erase(it);
            t.peakMagnitude = std::max(t.peakMagnitude, p.magnitude);
        }
        t.points.push_back(p);  // oldest first while open
        next[p.bin] = std::move(t);
    }
    std::vector<Trail> group = closed(open_);
    open_ = std::move(next);
    return group;
}

std::vector<Trail> TrailAssembly::close() {
    std::vector<Trail> group = closed(open_);
    open_.clear();
    return group;
}

std::vector<Trail> assembleTrails(const std::vector<PeakSet> &sets) {
    TrailAssembly assembly;
    std::vector<std::vector<Trail>> finished;  // by the set they ended before
    for (const PeakSet &set : sets) finished.push_back(assembly.add(set));
    finished.push_back(assembly.close());
    std::vector<Trail> out;
    for (auto g = finished.rbegin(); g != finished.rend(); ++g)
        for (Trail &t : *g) out.push_back(std::move(t));
    return out;
}

}  // namespace analysis::Vectrogram
