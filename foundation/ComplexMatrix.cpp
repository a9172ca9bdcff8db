/*
 * Wraps the OpenBLAS row-major complex matrix product, pinned to one thread, and computes the
 * magnitudes of interleaved complex values.
 */
#include "foundation/ComplexMatrix.h"

#include <cblas.h>

#include <climits>
#include <cmath>

namespace foundation {

namespace {

// The process is single-threaded and products must repeat exactly: OpenBLAS
// runs on one thread, set before its first use.
void useOneBlasThread() {
    // The function-local static is initialised once, so the thread count is set only before the
    // first product.
    static const bool once = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)once;
}

blasint blasSize(int64_t n) {
    if (n > INT_MAX) throw OverflowFailure();
    // BLAS rejects dimensions below 1, so 0 is raised to 1; sizes above INT_MAX throw instead of
    // being truncated.
    return static_cast<blasint>(n < 1 ? 1 : n);
}

}  // namespace

void complexProduct(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, const double *a,
                    int64_t lda, const double *b, int64_t ldb, double *out) {
    useOneBlasThread();
    const double one[2] = {1.0, 0.0};
    const double zero[2] = {0.0, 0.0};
    // With alpha 1 and beta 0, out is overwritten with A x B, never conjugated; its leading
    // dimension is n.
    cblas_zgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                blasSize(m), blasSize(n), blasSize(k), one, a, blasSize(lda), b, blasSize(ldb), zero, out,
                blasSize(n));
}

std::vector<double> complexMagnitudes(const double *interleaved, int64_t count) {
    // A negative count gives an empty vector, and the loop does not run.
    std::vector<double> r(static_cast<size_t>(count < 0 ? 0 : count));
    for (int64_t j = 0; j < count; ++j) {
        double re = interleaved[2 * j];
        double im = interleaved[2 * j + 1];
        r[static_cast<size_t>(j)] = std::sqrt(re * re + im * im);
    }
    return r;
}

}  // namespace foundation
