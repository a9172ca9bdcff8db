#include "constantq/KernelProduct.h"

#include <cblas.h>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "streams/SampleStream.h"

namespace constantq {

using foundation::ComplexMatrix;
using foundation::StorageOrder;

namespace {

// One unconjugated dot product per output over the row's extent; an empty
// extent gives exactly 0 without a call.
void sparseRow(const double *spectrum, const CQKernel &kernel, const std::vector<KernelExtent> &extents,
               double *out) {
    const double *k = kernel.entries();
    const int64_t n = kernel.fftSize;
    for (int64_t c = 0; c < kernel.rows(); ++c) {
        const KernelExtent &e = extents[size_t(c)];
        double *o = out + 2 * c;
        if (e.start == e.end) {
            o[0] = 0.0;
            o[1] = 0.0;
            continue;
        }
        const int count = streams::nativeCount(e.end - e.start);
        cblas_zdotu_sub(count, k + 2 * (c * n + e.start), 1, spectrum + 2 * e.start, 1, o);
    }
}

void checkSparseShape(int64_t spectrumColumns, const CQKernel &kernel, const std::vector<KernelExtent> &extents) {
    if (spectrumColumns != kernel.fftSize || int64_t(extents.size()) != kernel.rows())
        throw foundation::SubscriptFailure();
}

// The kernel's transpose (not conjugated): the row-major entries read as a
// column-major matrix of fftSize rows and one column per kernel row.
ComplexMatrix transposed(const CQKernel &kernel) {
    return ComplexMatrix::fromFlat(StorageOrder::ColumnMajor, {kernel.rows(), kernel.fftSize},
                                   kernel.matrix.rep().vector());
}

}  // namespace

std::optional<std::vector<KernelExtent>> useExtents(const CQKernel &kernel) {
    const double d = kernel.density;
    const bool sparse = d < sparseDensityCutoff;
    foundation::Log::info(foundation::LogCategory::Cq,
                          sparse ? "density %1 is below cutoff %2 for sparse multiplication, using kernel extents"
                                 : "density %1 is above cutoff %2 for sparse multiplication, not using kernel extents",
                          [&] {
                              return foundation::LogArgs{foundation::Format::real(d),
                                                         foundation::Format::real(sparseDensityCutoff)};
                          });
    if (sparse) return kernel.extents;
    return std::nullopt;
}

ComplexMatrix multiply(const ComplexMatrix &spectra, const CQKernel &kernel,
                       const std::optional<std::vector<KernelExtent>> &extents) {
    if (!extents) {
        if (spectra.columns() != kernel.fftSize) throw foundation::SubscriptFailure();
        return ComplexMatrix::multiply(spectra, transposed(kernel));
    }
    checkSparseShape(spectra.columns(), kernel, *extents);
    const int64_t rows = spectra.rows();
    std::vector<double> out(static_cast<size_t>(2 * rows * kernel.rows()));
    auto spectrumRows = ComplexMatrix::disassemble(spectra, StorageOrder::RowMajor);
    for (int64_t r = 0; r < rows; ++r)
        sparseRow(spectrumRows[size_t(r)].data(), kernel, *extents, out.data() + 2 * r * kernel.rows());
    return ComplexMatrix::fromFlat(StorageOrder::RowMajor, {rows, kernel.rows()}, foundation::share(std::move(out)));
}

void applyKernel(const double *spectrum, const CQKernel &kernel,
                 const std::optional<std::vector<KernelExtent>> &extents, double *out) {
    if (extents) {
        checkSparseShape(kernel.fftSize, kernel, *extents);
        sparseRow(spectrum, kernel, *extents, out);
        return;
    }
    foundation::complexProduct(false, true, 1, kernel.rows(), kernel.fftSize, spectrum, kernel.fftSize,
                               kernel.entries(), kernel.fftSize, out);
}

}  // namespace constantq
