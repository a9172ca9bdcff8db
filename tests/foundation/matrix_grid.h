// The rows of a 2-D matrix as plain lists, for comparing whole matrices.
#pragma once

#include <vector>

#include "foundation/Matrix.h"

namespace foundation {

using Grid = std::vector<std::vector<double>>;

inline Grid grid(const RealMatrix &m) {
    Grid out;
    for (int64_t r = 0; r < m.rows(); ++r) {
        std::vector<double> row;
        for (int64_t c = 0; c < m.columns(); ++c) row.push_back(RealMatrix::at(m, r, c));
        out.push_back(row);
    }
    return out;
}

}  // namespace foundation
