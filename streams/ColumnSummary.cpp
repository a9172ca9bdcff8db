#include "streams/ColumnSummary.h"

#include <cmath>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace streams {

using foundation::RealMatrix;
using foundation::StorageOrder;

namespace {

// Element (row, column) of a 2-D matrix through the windows on its own
// vectors: columns of a column-major matrix, rows of a row-major one.
class Elements {
public:
    explicit Elements(const RealMatrix &m)
        : columnMajor_(m.order == StorageOrder::ColumnMajor), vectors_(RealMatrix::disassemble(m, m.order)) {
        for (const auto &s : vectors_) base_.push_back(s.data());
    }
    double at(int64_t row, int64_t column) const {
        return columnMajor_ ? base_[size_t(column)][row] : base_[size_t(row)][column];
    }

private:
    bool columnMajor_;
    std::vector<foundation::ElementSlice<double>> vectors_;
    std::vector<const double *> base_;
};

void fold(std::vector<double> &acc, const Elements &e, int64_t column, SummaryKind kind) {
    int64_t rows = int64_t(acc.size());
    for (int64_t j = 0; j < rows; ++j) {
        double v = e.at(j, column);
        double &a = acc[size_t(j)];
        switch (kind) {
        case SummaryKind::Minimum:
            if (std::isnan(a) || v < a) a = v;
            break;
        case SummaryKind::Maximum:
            if (std::isnan(a) || v > a) a = v;
            break;
        case SummaryKind::Rms:
            a += v * v;
            break;
        }
    }
}

std::vector<double> summariseGroup(const Elements &e, int64_t rows, int64_t first, int64_t k, SummaryKind kind) {
    std::vector<double> acc(size_t(rows), 0.0);
    for (int64_t j = 0; j < rows; ++j) {
        double v = e.at(j, first);
        acc[size_t(j)] = kind == SummaryKind::Rms ? v * v : v;
    }
    for (int64_t i = 1; i < k; ++i) fold(acc, e, first + i, kind);
    if (kind == SummaryKind::Rms)
        for (double &a : acc) a = std::sqrt(a / double(k));
    return acc;
}

}  // namespace

RealMatrix summarise(int64_t N, const RealMatrix &m, SummaryKind kind) {
    if (N < 1) throw foundation::SubscriptFailure();
    if (N == 1 && kind != SummaryKind::Rms) return m;
    if (m.dims().size() != 2) throw foundation::EmptyFailure();
    int64_t c = m.columns();
    if (c == 0) return m;
    int64_t rows = m.rows();
    Elements e(m);
    std::vector<std::vector<double>> out;
    for (int64_t g = 0; g < c;) {
        int64_t k = std::min(N, c - g);
        out.push_back(summariseGroup(e, rows, g, k, kind));
        g = foundation::Checked::add(g, k);
    }
    return RealMatrix::fromVectorList(std::move(out), StorageOrder::ColumnMajor);
}

}  // namespace streams
