#include "analysis/FeatureColumns.h"

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "foundation/Simd.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace analysis {

namespace {
constexpr int64_t T = FeatureColumns::tileWidth;

constexpr int64_t L = FeatureColumns::batchLines;

// out[l * T + c] = the sum over i < k of |tile[i * T + c] - others[l][i]|, in
// index order from 0.0, for the L lines at once: each value of the tile is
// loaded once for all of them. The tile is walked in slices of S cells so
// that the L x S sums stay in vector registers; each lane still adds in index
// order, so every slice width gives the same bits.
template <int64_t S>
[[gnu::always_inline]] inline void tileSlices(const double *tile, const double *const *others, int64_t k,
                                              double *out) {
    for (int64_t c0 = 0; c0 < T; c0 += S) {
        double acc[L][S] = {};
        for (int64_t i = 0; i < k; ++i) {
            const double *row = tile + i * T + c0;
            for (int64_t l = 0; l < L; ++l) {
                const double o = others[l][i];
                for (int64_t c = 0; c < S; ++c) acc[l][c] += std::fabs(row[c] - o);
            }
        }
        for (int64_t l = 0; l < L; ++l)
            for (int64_t c = 0; c < S; ++c) out[l * T + c0 + c] = acc[l][c];
    }
}

// The slice width of each level: as many sums as its vector registers hold.
void tileDistancesScalar(const double *tile, const double *const *others, int64_t k, double *out) {
    tileSlices<4>(tile, others, k, out);
}
KS_SIMD_AVX2 void tileDistancesAvx2(const double *tile, const double *const *others, int64_t k, double *out) {
    tileSlices<8>(tile, others, k, out);
}
KS_SIMD_AVX512 void tileDistancesAvx512(const double *tile, const double *const *others, int64_t k, double *out) {
    tileSlices<32>(tile, others, k, out);
}

}  // namespace

FeatureColumns::FeatureColumns(int64_t height) : height_(height) {
    if (height < 0) throw foundation::SizeFailure();
}

FeatureColumns::FeatureColumns(int64_t height, const std::vector<std::vector<double>> &columns)
    : FeatureColumns(height) {
    for (const std::vector<double> &col : columns) {
        if (static_cast<int64_t>(col.size()) != height) throw foundation::SizeFailure();
        append(col.data());
    }
}

void FeatureColumns::append(const double *values) {
    const int64_t t = count_ / T;
    if (count_ % (T * chunkTiles) == 0)
        chunks_.emplace_back(static_cast<size_t>(foundation::Checked::mul(chunkTiles * T, height_)), 0.0);
    double *at = tile(t) + count_ % T;
    for (int64_t i = 0; i < height_; ++i) at[i * T] = values[i];
    ++count_;
}

double FeatureColumns::value(int64_t c, int64_t i) const {
    if (c < 0 || c >= count_ || i < 0 || i >= height_) throw foundation::SubscriptFailure();
    return tile(c / T)[i * T + c % T];
}

std::vector<double> FeatureColumns::column(int64_t c) const {
    std::vector<double> v(static_cast<size_t>(height_));
    for (int64_t i = 0; i < height_; ++i) v[static_cast<size_t>(i)] = value(c, i);
    return v;
}

void FeatureColumns::distancesTo(const double *other, int64_t k, int64_t from, int64_t count, float *out) const {
    distancesTo(&other, 1, k, from, count, out, count);
}

void FeatureColumns::distancesTo(const double *const *others, int64_t lines, int64_t k, int64_t from, int64_t count,
                                 float *out, int64_t stride) const {
    distancesTo(foundation::simd::level(), others, lines, k, from, count, out, stride);
}

void FeatureColumns::distancesTo(foundation::simd::Level level, const double *const *others, int64_t lines, int64_t k,
                                 int64_t from, int64_t count, float *out, int64_t stride) const {
    if (count <= 0) return;
    if (from < 0 || from + count > count_ || k > height_ || lines < 1 || lines > L || stride < count)
        throw foundation::SubscriptFailure();
    // Fewer lines than a batch repeat the first; their sums are not kept.
    const double *batch[L];
    for (int64_t l = 0; l < L; ++l) batch[l] = others[l < lines ? l : 0];
    const int64_t end = from + count;
    const auto tileDistances =
        foundation::simd::pick(level, tileDistancesScalar, tileDistancesAvx2, tileDistancesAvx512);
    for (int64_t t = from / T; t * T < end; ++t) {
        double acc[L * T];
        tileDistances(tile(t), batch, k, acc);
        const int64_t lo = std::max(from, t * T);
        const int64_t hi = std::min(end, (t + 1) * T);
        for (int64_t l = 0; l < lines; ++l)
            for (int64_t c = lo; c < hi; ++c) out[l * stride + c - from] = static_cast<float>(acc[l * T + c - t * T]);
    }
}

const float *LineDistances::line(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line,
                                 int64_t from, int64_t count) {
    ++asked_;
    const bool kept = line >= first_ && line < first_ + lines_ && from >= from_ && from + count <= from_ + span_;
    if (!kept) compute(along, fixed, k, line, from, count);
    return values_.data() + (line - first_) * span_ + (from - from_);
}

void LineDistances::compute(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line,
                            int64_t from, int64_t count) {
    if (line < 0 || line >= fixed.count()) throw foundation::SubscriptFailure();
    const int64_t lines = std::min(L, fixed.count() - line);
    const int64_t start = from / T * T;
    const int64_t beyond = foundation::Checked::add(from + count, reach + T - 1) / T * T;
    const int64_t span = std::max(from + count, std::min(along.count(), beyond)) - start;
    others_.resize(static_cast<size_t>(L * k));
    const double *batch[L];
    for (int64_t l = 0; l < lines; ++l) {
        for (int64_t i = 0; i < k; ++i) others_[static_cast<size_t>(l * k + i)] = fixed.value(line + l, i);
        batch[l] = others_.data() + l * k;
    }
    spare_.resize(static_cast<size_t>(lines * span));
    along.distancesTo(batch, lines, k, start, span, spare_.data(), span);
    std::swap(values_, spare_);
    first_ = line;
    lines_ = lines;
    from_ = start;
    span_ = span;
    ++batches_;
}

DistanceRounding::DistanceRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
DistanceRounding::~DistanceRounding() { std::fesetround(saved_); }

}  // namespace analysis
