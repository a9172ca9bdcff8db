// Applying a constant-Q kernel to the complete spectra of one frame: one
// complex value per kernel row, neither factor conjugated. Most kernel
// entries are exact zeros, so below a density of 0.15 the product uses each
// row's extent (one dot product per output over the row's non-zero stretch);
// otherwise it is one general matrix product.
#pragma once

#include <cblas.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "constantq/Kernel.h"
#include "foundation/ComplexMatrix.h"

namespace constantq {

// Below this density the product uses the kernel's extents.
inline constexpr double sparseDensityCutoff = 0.15;

// The order of a product's outputs: kernel row after kernel row, or atom
// after atom from the earliest stretch of the frame to the latest, each
// atom's binsPerOctave values together (an octave's columns in time order,
// ready to be read where they lie).
enum class ProductOrder { Rows, AtomColumns };

// The extents choice of one octave stream: the kernel's extents when its
// density is below the cutoff, else nothing (dense). Logs the decision
// (category "cq").
std::optional<std::vector<KernelExtent>> useExtents(const CQKernel &kernel);
// The same choice, not logged, and its log line alone.
std::optional<std::vector<KernelExtent>> chooseExtents(const CQKernel &kernel);
void logExtentsChoice(const CQKernel &kernel);

// The product of one kernel with one extents choice, checked and prepared
// once for every frame it is applied to (one value serves every octave of a
// stream). With extents, the entries of the rows' stretches are packed one
// after another, so that the frame's dot products read one short run of
// memory instead of a stretch of every full kernel row; each row keeps its
// stretch's start, its 32-bit count, its place in the packed entries and
// the place of its output. The kernel is not owned and must outlive the
// product. A count of extents other than the kernel's rows raises
// SubscriptFailure.
class KernelProduct {
public:
    KernelProduct(const CQKernel &kernel, const std::optional<std::vector<KernelExtent>> &extents,
                  ProductOrder order = ProductOrder::Rows);

    // One interleaved spectrum of fftSize values into 2 x kernel.rows()
    // doubles at out, in the product's order.
    void apply(const double *spectrum, double *out) const;
    // Two spectra at once, each into its own output with the bits apply()
    // gives it. With extents, the two dot products of a row are made one
    // after the other, so that the row's entries come from memory once.
    void applyPair(const double *spectrumA, double *outA, const double *spectrumB, double *outB) const;

    // The spectrum bins the product reads are all below this one: the end
    // of the last extent when sparse, fftSize when dense.
    int64_t binsRead() const { return binsRead_; }
    ProductOrder order() const { return order_; }

private:
    struct RowSpan {
        int64_t start = 0;   // first spectrum bin
        int64_t packed = 0;  // first double of the row's entries in packed_
        int64_t out = 0;     // first double of the row's output
        int count = 0;
    };

    // The first double of a kernel row's output.
    int64_t outputAt(int64_t row) const;
    void applyDense(const double *spectrum, double *out) const;
    // The sparse product of N spectra, row by row.
    template <size_t N>
    void applySparse(const double *const (&spectra)[N], double *const (&outs)[N]) const;

    // The BLAS's complex dot product, called through its address so that
    // each of the frame's calls goes straight to the library.
    using DotProduct = decltype(&cblas_zdotu_sub);

    const CQKernel *kernel_;
    DotProduct dot_;
    bool sparse_;
    ProductOrder order_;
    int64_t binsRead_;
    std::vector<RowSpan> spans_;  // one per kernel row when sparse
    std::vector<double> packed_;  // the rows' stretches, interleaved, row after row
    // The dense product's outputs in row order before they are put in atom
    // order (the stream applying the product is single-threaded).
    mutable std::vector<double> rowOrder_;
};

// M[r][c] = sum_j K[c][j] A[r][j]: one row per spectrum row of A (fftSize
// columns), one column per kernel row, as a row-major matrix. Sparse when
// `extents` holds a value (one per kernel row), dense otherwise. Shape
// mismatches raise SubscriptFailure.
foundation::ComplexMatrix multiply(const foundation::ComplexMatrix &spectra, const CQKernel &kernel,
                                   const std::optional<std::vector<KernelExtent>> &extents);

// The same for one interleaved spectrum of fftSize values: writes
// 2 x kernel.rows() doubles to out.
void applyKernel(const double *spectrum, const CQKernel &kernel,
                 const std::optional<std::vector<KernelExtent>> &extents, double *out);

}  // namespace constantq
