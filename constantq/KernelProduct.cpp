/*
 * Multiplies complete interleaved spectra by a constant-Q kernel without conjugating either
 * factor. The dense path is one row-major complex matrix product against the whole kernel; when
 * extents are given, it is one unconjugated BLAS dot product per kernel row over that row's packed
 * stretch. The constructor does all per-kernel work once: it checks the extent count, copies each
 * row's stretch into packed_ and records where each row's output goes. apply and applyPair only
 * read that state, except that the dense path in atom order fills its row-order scratch and then
 * scatters it. multiply and applyKernel build a product for a single use.
 */
#include "constantq/KernelProduct.h"

#include <cblas.h>

#include <algorithm>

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

std::optional<std::vector<KernelExtent>> chooseExtents(const CQKernel &kernel) {
    // The comparison is strict, so a density of 0.12 picks the extents while exactly 0.15 goes
    // dense.
    if (kernel.density < sparseDensityCutoff) return kernel.extents;
    return std::nullopt;
}

void logExtentsChoice(const CQKernel &kernel) {
    const double d = kernel.density;
    // The wording uses the same strict comparison as chooseExtents, so a density equal to the
    // cutoff is reported as above it.
    foundation::Log::info(foundation::LogCategory::Cq,
                          d < sparseDensityCutoff
                              ? "density %1 is below cutoff %2 for sparse multiplication, using kernel extents"
                              : "density %1 is above cutoff %2 for sparse multiplication, not using kernel extents",
                          [&] {
                              return foundation::LogArgs{foundation::Format::real(d),
                                                         foundation::Format::real(sparseDensityCutoff)};
                          });
}

std::optional<std::vector<KernelExtent>> useExtents(const CQKernel &kernel) {
    // Logs before choosing; the result is the same as chooseExtents alone.
    logExtentsChoice(kernel);
    return chooseExtents(kernel);
}

KernelProduct::KernelProduct(const CQKernel &kernel, const std::optional<std::vector<KernelExtent>> &extents,
                             ProductOrder order)
    : kernel_(&kernel), dot_(&cblas_zdotu_sub), sparse_(extents.has_value()), order_(order), binsRead_(sparse_ ? 0 : kernel.fftSize) {
    if (!extents) {
        // The matrix product writes its outputs in row order, so atom order needs 2 x rows doubles
        // of scratch to scatter from; row order writes straight into out.
        if (order_ == ProductOrder::AtomColumns) rowOrder_.resize(size_t(2 * kernel.rows()));
        return;
    }
    // Checked before anything is packed, so a mismatched count leaves no partial state behind.
    if (int64_t(extents->size()) != kernel.rows()) throw foundation::SubscriptFailure();
    spans_.reserve(extents->size());
    // Walks the kernel's row-major interleaved entries, advancing 2 x fftSize doubles per row.
    const double *row = kernel.entries();
    for (const KernelExtent &e : *extents) {
        const int count = streams::nativeCount(e.end - e.start);
        // packed is the size of packed_ before this row's insert, in doubles: a first extent [10,
        // 14) gets start 10, packed 0 and count 4, and the next row starts at packed 8.
        spans_.push_back(RowSpan{e.start, int64_t(packed_.size()), outputAt(int64_t(spans_.size())), count});
        packed_.insert(packed_.end(), row + 2 * e.start, row + 2 * e.end);
        // An empty extent does not raise binsRead_, so its end never forces the transform to make
        // more bins.
        if (count > 0) binsRead_ = std::max(binsRead_, e.end);
        row += 2 * kernel.fftSize;
    }
}

int64_t KernelProduct::outputAt(int64_t row) const {
    if (order_ == ProductOrder::Rows) return 2 * row;
    // Row r is bin r / atomsPerFrame of atom r % atomsPerFrame, and atom 0
    // measures the latest stretch.
    const int64_t atoms = kernel_->atomsPerFrame;
    // Atom indices are reversed so that the latest atom comes last: with 4 atoms and 12 bins per
    // octave, row 5 is bin 1 of atom 1 and lands at 2 x (2 x 12 + 1) = 50.
    return 2 * ((atoms - 1 - row % atoms) * kernel_->binsPerOctave + row / atoms);
}

void KernelProduct::applyDense(const double *spectrum, double *out) const {
    const CQKernel &kernel = *kernel_;
    double *rows = order_ == ProductOrder::Rows ? out : rowOrder_.data();
    // A 1 x fftSize spectrum times the transposed kernel gives out[r] = sum_j spectrum[j] K[r][j],
    // with one value for each kernel row.
    foundation::complexProduct(false, true, 1, kernel.rows(), kernel.fftSize, spectrum, kernel.fftSize,
                               kernel.entries(), kernel.fftSize, rows);
    if (rows == out) return;
    // Scatters each row's value from the scratch to its atom-order place.
    for (int64_t r = 0; r < kernel.rows(); ++r) {
        double *to = out + outputAt(r);
        to[0] = rows[2 * r];
        to[1] = rows[2 * r + 1];
    }
}

template <size_t N>
void KernelProduct::applySparse(const double *const (&spectra)[N], double *const (&outs)[N]) const {
    // One unconjugated dot product per output over the row's extent; an
    // empty extent gives exactly 0 without a call.
    const double *packed = packed_.data();
    // Rows are the outer loop, so both spectra of a pair use a row's packed entries before the
    // next row is read.
    for (const RowSpan &s : spans_) {
        for (size_t i = 0; i < N; ++i) {
            double *to = outs[i] + s.out;
            if (s.count == 0) {
                to[0] = 0.0;
                to[1] = 0.0;
            } else {
                // The packed offset counts doubles, while the spectrum offset doubles the bin
                // index because spectra are interleaved; the complex result is written straight
                // into `to`.
                dot_(s.count, packed + s.packed, 1, spectra[i] + 2 * s.start, 1, to);
            }
        }
    }
}

void KernelProduct::apply(const double *spectrum, double *out) const {
    if (!sparse_) return applyDense(spectrum, out);
    applySparse<1>({spectrum}, {out});
}

void KernelProduct::applyPair(const double *spectrumA, double *outA, const double *spectrumB, double *outB) const {
    if (!sparse_) {
        // The dense pair runs two separate products; the scratch is reused, and the first result
        // is scattered before the second overwrites it.
        applyDense(spectrumA, outA);
        applyDense(spectrumB, outB);
        return;
    }
    applySparse<2>({spectrumA, spectrumB}, {outA, outB});
}

ComplexMatrix multiply(const ComplexMatrix &spectra, const CQKernel &kernel,
                       const std::optional<std::vector<KernelExtent>> &extents) {
    // Only the column count is checked; any number of spectrum rows is accepted.
    if (spectra.columns() != kernel.fftSize) throw foundation::SubscriptFailure();
    if (!extents) return ComplexMatrix::multiply(spectra, transposed(kernel));
    // Built in row order, so each spectrum's outputs are contiguous kernel rows of one output row.
    const KernelProduct product(kernel, extents);
    const int64_t rows = spectra.rows();
    // Row r starts at 2 x r x kernel.rows() doubles: for 3 spectra and 48 kernel rows that is 288
    // doubles, with row 2 at 192.
    std::vector<double> out(static_cast<size_t>(2 * rows * kernel.rows()));
    auto spectrumRows = ComplexMatrix::disassemble(spectra, StorageOrder::RowMajor);
    for (int64_t r = 0; r < rows; ++r) product.apply(spectrumRows[size_t(r)].data(), out.data() + 2 * r * kernel.rows());
    return ComplexMatrix::fromFlat(StorageOrder::RowMajor, {rows, kernel.rows()}, foundation::share(std::move(out)));
}

void applyKernel(const double *spectrum, const CQKernel &kernel,
                 const std::optional<std::vector<KernelExtent>> &extents, double *out) {
    // A temporary product, so the extents are packed again on every call.
    KernelProduct(kernel, extents).apply(spectrum, out);
}

}  // namespace constantq
