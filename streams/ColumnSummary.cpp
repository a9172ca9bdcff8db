#include "streams/ColumnSummary.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace streams {

using foundation::RealMatrix;
using foundation::StorageOrder;

namespace {

// The reduction of one kind. Minimum and maximum keep the first of equal
// values (so -0 and +0 come out as they came first) and pass over NaN:
// `keep` never takes a NaN value, and an accumulator that is NaN takes the
// next value. Root mean square sums the squares in column order.
template <SummaryKind K>
struct Reduce {
    static double first(double v) { return K == SummaryKind::Rms ? v * v : v; }
    // The next value folded into an accumulator that is not NaN.
    static double keep(double acc, double v) {
        if constexpr (K == SummaryKind::Minimum) return v < acc ? v : acc;
        else if constexpr (K == SummaryKind::Maximum) return v > acc ? v : acc;
        else return acc + v * v;
    }
    // The same for an accumulator that may be NaN.
    static double fold(double acc, double v) {
        if constexpr (K == SummaryKind::Rms) return keep(acc, v);
        else return std::isnan(acc) ? v : keep(acc, v);
    }
    static double finish(double acc, int64_t k) { return K == SummaryKind::Rms ? std::sqrt(acc / double(k)) : acc; }

    // One group of k >= 1 contiguous values.
    static double run(const double *v, int64_t k) {
        double acc = first(v[0]);
        for (int64_t i = 1; i < k; ++i) acc = fold(acc, v[i]);
        return finish(acc, k);
    }

    // Four consecutive groups of N contiguous values, side by side so that
    // their four sums or comparisons overlap; results at out[0], out[stride],
    // out[2 * stride], out[3 * stride]. A group that starts with NaN goes
    // through `run`.
    static void four(const double *v, int64_t N, double *out, int64_t stride) {
        const double *a = v, *b = v + N, *c = v + 2 * N, *d = v + 3 * N;
        if (K != SummaryKind::Rms && (std::isnan(a[0]) || std::isnan(b[0]) || std::isnan(c[0]) || std::isnan(d[0]))) {
            for (int q = 0; q < 4; ++q) out[q * stride] = run(v + q * N, N);
            return;
        }
        double x = first(a[0]), y = first(b[0]), z = first(c[0]), w = first(d[0]);
        for (int64_t i = 1; i < N; ++i) {
            x = keep(x, a[i]);
            y = keep(y, b[i]);
            z = keep(z, c[i]);
            w = keep(w, d[i]);
        }
        out[0] = finish(x, N), out[stride] = finish(y, N), out[2 * stride] = finish(z, N), out[3 * stride] = finish(w, N);
    }

    // A row of c values in groups of N: group g's result at out[g * stride].
    static void row(const double *v, int64_t c, int64_t N, double *out, int64_t stride) {
        const int64_t full = c / N, groups = full + (c % N != 0 ? 1 : 0);
        int64_t g = 0;
        for (; g + 4 <= full; g += 4) four(v + g * N, N, out + g * stride, stride);
        for (; g < groups; ++g) out[g * stride] = run(v + g * N, std::min(N, c - g * N));
    }

    // Columns of `rows` values in groups of N, each group folded into its
    // output column (rows values at out + g * rows).
    template <class Column>
    static void columns(const Column &column, int64_t c, int64_t rows, int64_t N, double *out) {
        for (int64_t g = 0, from = 0; from < c; ++g, from += N) {
            const int64_t k = std::min(N, c - from);
            double *acc = out + g * rows;
            const double *col = column(from);
            for (int64_t j = 0; j < rows; ++j) acc[j] = first(col[j]);
            for (int64_t i = 1; i < k; ++i) {
                col = column(from + i);
                for (int64_t j = 0; j < rows; ++j) acc[j] = fold(acc[j], col[j]);
            }
            for (int64_t j = 0; j < rows; ++j) acc[j] = finish(acc[j], k);
        }
    }
};

// The vectors of a 2-D matrix in its own order (rows of a row-major matrix,
// columns of a column-major one), each read in place: a flat matrix by
// offsets into its one vector, any other through its slices.
class OwnVectors {
public:
    explicit OwnVectors(const RealMatrix &m) {
        if (m.rep().is(RealMatrix::Kind::C)) {
            flat_ = m.rep().vector()->data();
            length_ = m.dims()[1];
        } else {
            slices_ = RealMatrix::disassemble(m, m.order);
        }
    }
    const double *operator()(int64_t i) const { return flat_ ? flat_ + i * length_ : slices_[size_t(i)].data(); }

private:
    const double *flat_ = nullptr;
    int64_t length_ = 0;
    std::vector<foundation::ElementSlice<double>> slices_;
};

template <SummaryKind K>
void summariseInto(int64_t N, const RealMatrix &m, int64_t rows, int64_t c, double *out) {
    OwnVectors vectors(m);
    if (m.order == StorageOrder::RowMajor) {
        // Each row read along its length; value j of group g at g * rows + j.
        for (int64_t j = 0; j < rows; ++j) Reduce<K>::row(vectors(j), c, N, out + j, rows);
    } else {
        Reduce<K>::columns(vectors, c, rows, N, out);
    }
}

}  // namespace

RealMatrix summarise(int64_t N, const RealMatrix &m, SummaryKind kind) {
    if (N < 1) throw foundation::SubscriptFailure();
    if (N == 1 && kind != SummaryKind::Rms) return m;
    if (m.dims().size() != 2) throw foundation::EmptyFailure();
    int64_t c = m.columns();
    if (c == 0) return m;
    int64_t rows = m.rows();
    int64_t groups = c / N + (c % N != 0 ? 1 : 0);
    // Column-major result: value j of group g at g * rows + j.
    std::vector<double> out(size_t(foundation::Checked::mul(groups, rows)));
    switch (kind) {
    case SummaryKind::Minimum:
        summariseInto<SummaryKind::Minimum>(N, m, rows, c, out.data());
        break;
    case SummaryKind::Maximum:
        summariseInto<SummaryKind::Maximum>(N, m, rows, c, out.data());
        break;
    case SummaryKind::Rms:
        summariseInto<SummaryKind::Rms>(N, m, rows, c, out.data());
        break;
    }
    return RealMatrix::fromFlat(StorageOrder::ColumnMajor, RealMatrix::dims2(StorageOrder::ColumnMajor, rows, groups),
                                foundation::share(std::move(out)));
}

}  // namespace streams
