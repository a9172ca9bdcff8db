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

// One value of a group folded into its accumulator.
inline double fold(double acc, double v, SummaryKind kind) {
    switch (kind) {
    case SummaryKind::Minimum:
        return std::isnan(acc) || v < acc ? v : acc;
    case SummaryKind::Maximum:
        return std::isnan(acc) || v > acc ? v : acc;
    case SummaryKind::Rms:
        break;
    }
    return acc + v * v;
}

inline double first(double v, SummaryKind kind) { return kind == SummaryKind::Rms ? v * v : v; }

inline double finish(double acc, int64_t k, SummaryKind kind) {
    return kind == SummaryKind::Rms ? std::sqrt(acc / double(k)) : acc;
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
    auto vectors = RealMatrix::disassemble(m, m.order);
    if (m.order == StorageOrder::RowMajor) {
        // Each row read along its length, one group after the other.
        for (int64_t j = 0; j < rows; ++j) {
            const double *row = vectors[size_t(j)].data();
            for (int64_t g = 0; g < groups; ++g) {
                int64_t from = g * N, k = std::min(N, c - from);
                double acc = first(row[from], kind);
                for (int64_t i = 1; i < k; ++i) acc = fold(acc, row[from + i], kind);
                out[size_t(g * rows + j)] = finish(acc, k, kind);
            }
        }
    } else {
        // Each group's columns folded into its output column.
        for (int64_t g = 0; g < groups; ++g) {
            int64_t from = g * N, k = std::min(N, c - from);
            double *acc = out.data() + g * rows;
            const double *col = vectors[size_t(from)].data();
            for (int64_t j = 0; j < rows; ++j) acc[j] = first(col[j], kind);
            for (int64_t i = 1; i < k; ++i) {
                col = vectors[size_t(from + i)].data();
                for (int64_t j = 0; j < rows; ++j) acc[j] = fold(acc[j], col[j], kind);
            }
            for (int64_t j = 0; j < rows; ++j) acc[j] = finish(acc[j], k, kind);
        }
    }
    return RealMatrix::fromFlat(StorageOrder::ColumnMajor, RealMatrix::dims2(StorageOrder::ColumnMajor, rows, groups),
                                foundation::share(std::move(out)));
}

}  // namespace streams
