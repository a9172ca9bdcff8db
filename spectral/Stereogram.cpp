#include "spectral/Stereogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "foundation/Simd.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStream.h"
#include "spectral/Spectrograms.h"

namespace spectral {

using foundation::RealMatrix;
using foundation::StorageOrder;
namespace simd = foundation::simd;
using simd::Level;

ComponentMatrix componentColumn(std::vector<ComponentSummary> &&column) {
    std::vector<std::vector<ComponentSummary>> one;
    one.push_back(std::move(column));
    return ComponentMatrix::fromVectorList(std::move(one), StorageOrder::ColumnMajor);
}

namespace Stereogram {

FrameStage stage(const streams::RandomAccess &audio, int64_t hop, RealTime origin) {
    return FrameStage::centred(audio, fftSize, hop, Window::hann(), origin);
}

std::unique_ptr<streams::BlockStream> magnitudes(const FrameStage &stage) {
    return magnitudeStream(stage, ChannelHandling::PerChannel, scale);
}

namespace {

// A bin past the 81 for the pairs that give no component: the column adds
// them there like any other and never reads it.
constexpr int32_t spareBin = int32_t(height);

// Value, weight and bin of the components of n magnitude pairs; the spare
// bin for a pair that gives no component. Plain arithmetic, the same in every form:
// the vector form below rounds the same operations (no product is fused).
void scalarComponents(const double *left, const double *right, int64_t n, double *values, double *weights,
                      int32_t *bins) {
    for (int64_t k = 0; k < n; ++k) {
        const double a = left[k], b = right[k], sum = a + b;
        const bool kept = std::isfinite(a) && std::isfinite(b) && sum >= 1e-10;
        const double v = b / sum;
        const double scaled = std::floor(v * double(height));
        const double clamped = !(scaled > 0.0) ? 0.0 : scaled >= double(height - 1) ? double(height - 1) : scaled;
        values[k] = v;
        weights[k] = sum / 2.0;
        bins[k] = kept ? int32_t(clamped) : spareBin;
    }
}

#if defined(__x86_64__)

// Eight pairs at a time, the last 1 to 8 through masks. A value is finite
// when it minus itself is zero.
KS_SIMD_AVX512 void components512(const double *left, const double *right, int64_t n,
                                                      double *values, double *weights, int32_t *bins) {
    const __m512d zero = _mm512_setzero_pd(), floorOfSilence = _mm512_set1_pd(1e-10);
    const __m512d count = _mm512_set1_pd(double(height)), last = _mm512_set1_pd(double(height - 1));
    const __m512d half = _mm512_set1_pd(0.5);  // halving is exact either way
    const __m256i none = _mm256_set1_epi32(spareBin);
    for (int64_t k = 0; k < n; k += 8) {
        const auto lanes = static_cast<__mmask8>(n - k >= 8 ? 0xFF : (1u << (n - k)) - 1);
        const __m512d a = _mm512_maskz_loadu_pd(lanes, left + k), b = _mm512_maskz_loadu_pd(lanes, right + k);
        const __m512d sum = _mm512_add_pd(a, b);
        const __mmask8 kept = _mm512_cmp_pd_mask(_mm512_sub_pd(a, a), zero, _CMP_EQ_OQ) &
                              _mm512_cmp_pd_mask(_mm512_sub_pd(b, b), zero, _CMP_EQ_OQ) &
                              _mm512_cmp_pd_mask(sum, floorOfSilence, _CMP_GE_OQ);
        const __m512d v = _mm512_div_pd(b, sum);
        const __m512d scaled = _mm512_maskz_roundscale_pd(0xFF, _mm512_mul_pd(v, count), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        __m512d clamped = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(scaled, zero, _CMP_GT_OQ), zero, scaled);
        clamped = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(clamped, last, _CMP_GE_OQ), clamped, last);
        _mm512_mask_storeu_pd(values + k, lanes, v);
        _mm512_mask_storeu_pd(weights + k, lanes, _mm512_mul_pd(sum, half));
        const __m256i bin = _mm512_mask_cvttpd_epi32(none, kept, clamped);
        _mm512_mask_storeu_epi32(bins + k, __mmask16(lanes), _mm512_castsi256_si512(bin));
    }
}

#endif

void components(Level level, const double *left, const double *right, int64_t n, double *values, double *weights,
                int32_t *bins) {
#if defined(__x86_64__)
    simd::pick(level, scalarComponents, nullptr, components512)(left, right, n, values, weights, bins);
#else
    (void)level;
    scalarComponents(left, right, n, values, weights, bins);
#endif
}

// Keys of the 81 bins padded to a whole number of vectors with keys that
// nothing is placed after.
constexpr size_t rankedKeys = 88;

// rank[b] = the number of bins c whose key is greater than b's, or equal
// with c < b: the place of b when the keys fall, the lower bin first on
// equal keys.
void scalarRanks(const double *key, uint8_t *rank) {
    for (int32_t b = 0; b < int32_t(height); ++b) {
        int32_t before = 0;
        for (int32_t c = 0; c < int32_t(height); ++c)
            before += int32_t(key[c] > key[b]) | (int32_t(key[c] == key[b]) & int32_t(c < b));
        rank[b] = uint8_t(before);
    }
}

#if defined(__x86_64__)

// Bins c of a whole vector below b go before it when key[c] >= key[b], those
// of a vector above when key[c] > key[b]; only b's own vector needs both.
KS_SIMD_AVX512 void ranks512(const double *key, uint8_t *rank) {
    for (int64_t b = 0; b < height; ++b) {
        const __m512d kb = _mm512_set1_pd(key[b]);
        const int64_t own = b / 8 * 8;
        int before = 0;
        for (int64_t c = 0; c < own; c += 8)
            before += __builtin_popcount(unsigned(_mm512_cmp_pd_mask(_mm512_load_pd(key + c), kb, _CMP_GE_OQ)));
        const __m512d ko = _mm512_load_pd(key + own);
        const auto lower = static_cast<__mmask8>((1u << (b - own)) - 1);
        const __mmask8 ahead = (_mm512_cmp_pd_mask(ko, kb, _CMP_GE_OQ) & lower) |
                               (_mm512_cmp_pd_mask(ko, kb, _CMP_GT_OQ) & static_cast<__mmask8>(~lower));
        before += __builtin_popcount(unsigned(ahead));
        for (int64_t c = own + 8; c < int64_t(rankedKeys); c += 8)
            before += __builtin_popcount(unsigned(_mm512_cmp_pd_mask(_mm512_load_pd(key + c), kb, _CMP_GT_OQ)));
        rank[b] = uint8_t(before);
    }
}

#endif

void ranks(Level level, const double *key, uint8_t *rank) {
#if defined(__x86_64__)
    simd::pick(level, scalarRanks, nullptr, ranks512)(key, rank);
#else
    (void)level;
    scalarRanks(key, rank);
#endif
}

// The bins of one column. Components are met in bin order k, and every sum
// and comparison is made in that order, so the figures do not depend on how
// the loops are arranged.
struct Bins {
    std::array<double, height + 1> total{};
    // Weight and value of the strongest component; a weight below 0 marks an
    // empty bin (every component weighs at least 5e-11).
    std::array<double, height + 1> strongest;
    std::array<double, height + 1> value{};

    Bins() { strongest.fill(-1.0); }

    // The components of a piece, in their order (the spare bin's too). No
    // branches: which bin comes next is as good as random.
    void add(const int32_t *bins, const double *weights, const double *values, int64_t n) {
        for (int64_t k = 0; k < n; ++k) {
            const auto b = static_cast<size_t>(bins[k]);
            const double w = weights[k];
            total[b] += w;
            const bool stronger = strongest[b] < w;
            strongest[b] = stronger ? w : strongest[b];
            value[b] = stronger ? values[k] : value[b];
        }
    }

    // The non-empty bins by falling total weight (the lower bin first on
    // equal weight), padded with zero components, into out[0 .. 80]. A
    // bin's place is the number of bins that go before it; empty bins count
    // as weight -1 and so go after every other.
    void column(Level level, int64_t position, ComponentSummary *out) const {
        alignas(64) std::array<double, rankedKeys> key;
        key.fill(-std::numeric_limits<double>::infinity());
        int64_t used = 0;
        for (size_t b = 0; b < size_t(height); ++b) {
            const bool empty = strongest[b] < 0.0;
            key[b] = empty ? -1.0 : total[b];
            used += !empty;
        }
        std::array<uint8_t, height> rank;
        ranks(level, key.data(), rank.data());
        for (size_t b = 0; b < size_t(height); ++b)
            if (strongest[b] >= 0.0) out[rank[b]] = ComponentSummary{value[b], position, total[b]};
        std::fill(out + used, out + height, ComponentSummary{});
    }
};

}  // namespace

void column(const double *left, const double *right, int64_t n, int64_t position, ComponentSummary *out,
            Level level) {
    Bins bins;
    // A piece of the bins at a time, in scratch on the stack; a whole
    // 4096-point spectrum is one piece.
    constexpr int64_t piece = 2048;
    std::array<double, piece> values, weights;
    std::array<int32_t, piece> binOf;
    for (int64_t from = 1; from < n; from += piece) {
        const int64_t m = std::min(piece, n - from);
        components(level, left + from, right + from, m, values.data(), weights.data(), binOf.data());
        bins.add(binOf.data(), weights.data(), values.data(), m);
    }
    bins.column(level, position, out);
}

void column(const double *left, const double *right, int64_t n, int64_t position, ComponentSummary *out) {
    column(left, right, n, position, out, simd::level());
}

std::vector<ComponentSummary> column(const RealMatrix &magnitudes, RealTime time) {
    std::vector<foundation::ElementSlice<double>> rows = RealMatrix::disassemble(magnitudes, StorageOrder::RowMajor);
    std::vector<ComponentSummary> out(static_cast<size_t>(height));
    if (rows.empty()) {
        column(nullptr, nullptr, 0, time.ticks(), out.data());
        return out;
    }
    const auto &left = rows[0];
    const auto &right = rows.size() > 1 ? rows[1] : rows[0];
    column(left.data(), right.data(), std::min(left.length, right.length), time.ticks(), out.data());
    return out;
}

}  // namespace Stereogram

std::unique_ptr<ComponentStream> StereogramStream::create(const streams::RandomAccess &audio, int64_t hop,
                                                          RealTime origin) {
    FrameStage stage = Stereogram::stage(audio, hop, origin);
    // Each channel's magnitudes go to a row of scratch that the stream's
    // copies share, like the transform's own (one thread, written before
    // read); only the column is new for every block.
    MagnitudeFrames magnitudes(stage.transform, Stereogram::scale);
    auto rows = std::make_shared<std::vector<double>>(size_t(2 * magnitudes.bins()));
    return std::make_unique<FrameStream<ComponentMatrix>>(
        stage, ChannelHandling::PerChannel, 0, [magnitudes, rows](const Frame &frame, RealTime time) {
            const int64_t n = magnitudes.bins();
            std::vector<ComponentSummary> column(static_cast<size_t>(Stereogram::height));
            double *left = rows->data(), *right = left;
            if (!frame.channels.empty()) {
                magnitudes.channel(frame.channels[0], frame.length, left);
                if (frame.channels.size() > 1) {
                    right = left + n;
                    magnitudes.channel(frame.channels[1], frame.length, right);
                }
            }
            Stereogram::column(left, right, frame.channels.empty() ? 0 : n, time.ticks(), column.data());
            return componentColumn(std::move(column));
        });
}

}  // namespace spectral
