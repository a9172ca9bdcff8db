// Complex matrices: Matrix<Complex>, whose vectors hold interleaved real and
// imaginary parts (element k at doubles 2k and 2k + 1). Extents, indices,
// ranges and slices count complex elements, never doubles. Besides the
// operations every Matrix has, it offers magnitudes, toMagnitudes,
// toInterleaved, a two-argument tabulate and multiply (Matrix.h).
#pragma once

#include "foundation/Matrix.h"

namespace foundation {

using ComplexMatrix = Matrix<Complex>;

}  // namespace foundation
