#include "analysis/FeatureColumns.h"

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace analysis {

namespace {
constexpr int64_t T = FeatureColumns::tileWidth;

// out[c] = the sum over i < k of |tile[i * T + c] - other[i]|, in index
// order from 0.0. Built for the wider vector units too, chosen when the
// program starts: each lane still adds in index order, so every width gives
// the same bits.
__attribute__((target_clones("avx2", "default"))) void tileDistances(const double *tile, const double *other,
                                                                      int64_t k, double *out) {
    double acc[T] = {};
    for (int64_t i = 0; i < k; ++i) {
        const double *row = tile + i * T;
        const double o = other[i];
        for (int64_t c = 0; c < T; ++c) acc[c] += std::fabs(row[c] - o);
    }
    for (int64_t c = 0; c < T; ++c) out[c] = acc[c];
}

}  // namespace

FeatureColumns::FeatureColumns(int64_t height, const std::vector<std::vector<double>> &columns)
    : height_(height), count_(static_cast<int64_t>(columns.size())) {
    if (height < 0) throw foundation::SizeFailure();
    const int64_t tiles = (count_ + T - 1) / T;
    tiles_.assign(static_cast<size_t>(foundation::Checked::mul(foundation::Checked::mul(tiles, T), height)), 0.0);
    for (int64_t c = 0; c < count_; ++c) {
        const std::vector<double> &col = columns[static_cast<size_t>(c)];
        if (static_cast<int64_t>(col.size()) != height) throw foundation::SizeFailure();
        double *tile = tiles_.data() + (c / T) * T * height;
        for (int64_t i = 0; i < height; ++i) tile[i * T + c % T] = col[static_cast<size_t>(i)];
    }
}

double FeatureColumns::value(int64_t c, int64_t i) const {
    if (c < 0 || c >= count_ || i < 0 || i >= height_) throw foundation::SubscriptFailure();
    return tiles_[static_cast<size_t>((c / T) * T * height_ + i * T + c % T)];
}

std::vector<double> FeatureColumns::column(int64_t c) const {
    std::vector<double> v(static_cast<size_t>(height_));
    for (int64_t i = 0; i < height_; ++i) v[static_cast<size_t>(i)] = value(c, i);
    return v;
}

void FeatureColumns::distancesTo(const double *other, int64_t k, int64_t from, int64_t count, float *out) const {
    if (count <= 0) return;
    if (from < 0 || from + count > count_ || k > height_) throw foundation::SubscriptFailure();
    const int64_t end = from + count;
    for (int64_t t = from / T; t * T < end; ++t) {
        const double *tile = tiles_.data() + t * T * height_;
        double acc[T];
        tileDistances(tile, other, k, acc);
        const int64_t lo = std::max(from, t * T);
        const int64_t hi = std::min(end, (t + 1) * T);
        for (int64_t c = lo; c < hi; ++c) out[c - from] = static_cast<float>(acc[c - t * T]);
    }
}

DistanceRounding::DistanceRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
DistanceRounding::~DistanceRounding() { std::fesetround(saved_); }

}  // namespace analysis
