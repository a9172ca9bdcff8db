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

KernelProduct::KernelProduct(const CQKernel &kernel, const std::optional<std::vector<KernelExtent>> &extents)
    : kernel_(&kernel), sparse_(extents.has_value()) {
    if (!extents) return;
    if (int64_t(extents->size()) != kernel.rows()) throw foundation::SubscriptFailure();
    spans_.reserve(extents->size());
    for (const KernelExtent &e : *extents) spans_.push_back(RowSpan{e.start, streams::nativeCount(e.end - e.start)});
}

void KernelProduct::apply(const double *spectrum, double *out) const {
    const CQKernel &kernel = *kernel_;
    if (!sparse_) {
        foundation::complexProduct(false, true, 1, kernel.rows(), kernel.fftSize, spectrum, kernel.fftSize,
                                   kernel.entries(), kernel.fftSize, out);
        return;
    }
    // One unconjugated dot product per output over the row's extent; an
    // empty extent gives exactly 0 without a call.
    const double *row = kernel.entries();
    const int64_t rowValues = 2 * kernel.fftSize;
    for (const RowSpan &s : spans_) {
        if (s.count == 0) {
            out[0] = 0.0;
            out[1] = 0.0;
        } else {
            cblas_zdotu_sub(s.count, row + 2 * s.start, 1, spectrum + 2 * s.start, 1, out);
        }
        row += rowValues;
        out += 2;
    }
}

ComplexMatrix multiply(const ComplexMatrix &spectra, const CQKernel &kernel,
                       const std::optional<std::vector<KernelExtent>> &extents) {
    if (spectra.columns() != kernel.fftSize) throw foundation::SubscriptFailure();
    if (!extents) return ComplexMatrix::multiply(spectra, transposed(kernel));
    const KernelProduct product(kernel, extents);
    const int64_t rows = spectra.rows();
    std::vector<double> out(static_cast<size_t>(2 * rows * kernel.rows()));
    auto spectrumRows = ComplexMatrix::disassemble(spectra, StorageOrder::RowMajor);
    for (int64_t r = 0; r < rows; ++r) product.apply(spectrumRows[size_t(r)].data(), out.data() + 2 * r * kernel.rows());
    return ComplexMatrix::fromFlat(StorageOrder::RowMajor, {rows, kernel.rows()}, foundation::share(std::move(out)));
}

void applyKernel(const double *spectrum, const CQKernel &kernel,
                 const std::optional<std::vector<KernelExtent>> &extents, double *out) {
    KernelProduct(kernel, extents).apply(spectrum, out);
}

}  // namespace constantq
