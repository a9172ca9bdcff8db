/*
 * Checks constantq::multiply and KernelProduct against each other and against values worked out by
 * hand. The random tests draw seeded Gaussian spectra and multiply them by a fixture kernel, both
 * with the extents useExtents returns and without them. They require the two paths to agree, each
 * row of a batch to match that row taken alone, atom-column order to be a reordering of row order,
 * and applyPair to match two apply calls. A hand-made 2x10 kernel covers exact sums, shape
 * failures and the density cutoff at which useExtents stops returning extents.
 */
#include "constantq/KernelProduct.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/Failure.h"
#include "tests/support/LogCapture.h"
#include "tests/constantq/fixtures.h"

using constantq::CQKernel;
using foundation::ComplexMatrix;
using foundation::StorageOrder;

namespace {

// Every test that calls this gets the kernel from the fixture with the same window and arguments,
// so each sees the same rows, extents and atom layout.
std::shared_ptr<const CQKernel> regionTopKernel() {
    return cqtest::kernels()->get(spectral::Window::blackmanHarris(), 24000, 12000, 36, 0.0625);
}

// The matrix is rows x n complex values stored interleaved, real then imaginary, so the flat
// vector holds 2*rows*n doubles of standard normal noise. A fixed seed makes each test's input
// repeatable.
ComplexMatrix randomSpectra(int64_t rows, int64_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d;
    std::vector<double> v(static_cast<size_t>(2 * rows * n));
    for (double &x : v) x = d(gen);
    return ComplexMatrix::fromFlat(StorageOrder::RowMajor, {rows, n}, foundation::share(std::move(v)));
}

// Flattens a complex matrix to interleaved doubles so results can be compared element by element
// or as whole vectors.
std::vector<double> values(const ComplexMatrix &m) { return *ComplexMatrix::toInterleaved(m); }

// A kernel of 2 rows x 10 columns with exactly 3 of 20 entries non-zero.
CQKernel handMade() {
    CQKernel k;
    k.fftSize = 10;
    k.binsPerOctave = 2;
    k.atomsPerFrame = 1;
    // 40 doubles hold 2 rows x 10 columns of interleaved complex entries, all zero but three.
    std::vector<double> e(40, 0.0);
    // Index 2*c is the real part of row 0, column c, so row 0 column 3 is 1 and row 0 column 4 is
    // 2i. 2*(10+9) is the real part of row 1 column 9, which is -1.5.
    e[2 * 3] = 1.0;
    e[2 * 4 + 1] = 2.0;
    e[2 * (10 + 9)] = -1.5;
    k.matrix = ComplexMatrix::fromFlat(StorageOrder::RowMajor, {2, 10}, foundation::share(std::move(e)));
    // One extent per row covers that row's non-zero columns: columns 3 and 4 for row 0, and column
    // 9 for row 1.
    k.extents = {{3, 5}, {9, 10}};
    // 3 non-zero entries out of 20 gives 0.15, exactly the cutoff tested in
    // DensityAtTheCutoffIsDense.
    k.density = 3.0 / 20.0;
    return k;
}

}  // namespace

TEST(KernelProduct, SparseAndDenseAgree) {
    auto k = regionTopKernel();
    auto sparse = constantq::useExtents(*k);
    ASSERT_TRUE(sparse.has_value());
    for (unsigned seed : {1u, 2u, 3u}) {
        ComplexMatrix a = randomSpectra(1, k->fftSize, seed);
        std::vector<double> s = values(constantq::multiply(a, *k, sparse));
        std::vector<double> d = values(constantq::multiply(a, *k, std::nullopt));
        // The product has one complex value per kernel row, so 2*rows doubles for a single
        // spectrum.
        ASSERT_EQ(s.size(), size_t(2 * k->rows()));
        ASSERT_EQ(s.size(), d.size());
        double largest = 0.0;
        for (double x : d) largest = std::max(largest, std::fabs(x));
        // A non-zero largest value keeps the relative tolerance below from collapsing to zero.
        ASSERT_GT(largest, 0.0);
        for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], d[i], 1e-12 * largest) << i;
    }
}

TEST(KernelProduct, EachSpectrumRowGivesItsOwnRow) {
    auto k = regionTopKernel();
    ComplexMatrix both = randomSpectra(2, k->fftSize, 11);
    auto rows = ComplexMatrix::disassembleVectors(both, StorageOrder::RowMajor);
    // The first list element takes the sparse path; the second, an empty optional, takes the dense
    // path.
    for (const auto &extents : {constantq::useExtents(*k), std::optional<std::vector<constantq::KernelExtent>>()}) {
        ComplexMatrix m = constantq::multiply(both, *k, extents);
        ASSERT_EQ(m.rows(), 2);
        ASSERT_EQ(m.columns(), k->rows());
        std::vector<double> all = values(m);
        for (int64_t r = 0; r < 2; ++r) {
            ComplexMatrix one = ComplexMatrix::fromFlat(StorageOrder::RowMajor, {1, k->fftSize}, rows[size_t(r)]);
            std::vector<double> alone = values(constantq::multiply(one, *k, extents));
            // Output row r occupies doubles 2*r*rows up to 2*(r+1)*rows of the flattened row-major
            // result, and it must equal the single-row product exactly.
            std::vector<double> part(all.begin() + 2 * r * k->rows(), all.begin() + 2 * (r + 1) * k->rows());
            EXPECT_EQ(part, alone);
        }
    }
}

TEST(KernelProduct, ExtentsAndEmptyRows) {
    CQKernel k = handMade();
    // Overriding the second extent with {0,0} makes the sparse path skip row 1, so its -1.5 entry
    // never contributes.
    k.extents = {{3, 5}, {0, 0}};  // the second row treated as empty
    std::vector<double> a(20, 0.0);
    for (int i = 0; i < 10; ++i) a[size_t(2 * i)] = double(i + 1);  // real spectrum 1..10
    ComplexMatrix spectra = ComplexMatrix::fromFlat(StorageOrder::RowMajor, {1, 10}, foundation::share(a));
    std::vector<double> m = values(constantq::multiply(spectra, k, k.extents));
    // Row 0: column 3 holds 4, times 1 gives real 4; column 4 holds 5, times 2i gives imaginary
    // 10. Row 1 has no columns to sum, so it is 0.
    EXPECT_EQ(m, (std::vector<double>{4.0, 10.0, 0.0, 0.0}));
    std::vector<double> dense = values(constantq::multiply(spectra, k, std::nullopt));
    // The dense path ignores extents and reaches row 1 column 9, where 10 times -1.5 gives -15.
    EXPECT_EQ(dense, (std::vector<double>{4.0, 10.0, -15.0, 0.0}));
}

TEST(KernelProduct, ShapeMismatchRaisesSubscript) {
    CQKernel k = handMade();
    // A 9-column spectrum against a 10-column kernel must fail on both the sparse and the dense
    // path.
    ComplexMatrix wrong = randomSpectra(1, 9, 1);
    EXPECT_THROW(constantq::multiply(wrong, k, k.extents), foundation::SubscriptFailure);
    EXPECT_THROW(constantq::multiply(wrong, k, std::nullopt), foundation::SubscriptFailure);
    // An extent list with one entry for a two-row kernel is rejected as well.
    std::vector<constantq::KernelExtent> one{{0, 1}};
    EXPECT_THROW(constantq::multiply(randomSpectra(1, 10, 1), k, one), foundation::SubscriptFailure);
}

TEST(KernelProduct, DensityAtTheCutoffIsDense) {
    // Each failing check exits with its own code. The second callback returns an empty string when
    // both log lines are present, and the reason otherwise.
    testsupport::expectLog("cq", [] {
        CQKernel k = handMade();
        // A density of 0.15 equals the cutoff, and equal counts as dense, so no extents are
        // returned.
        if (constantq::useExtents(k).has_value()) _exit(2);
        k.density = 0.1499;
        if (!constantq::useExtents(k).has_value()) _exit(3);
    }, [](const std::string &log) -> std::string {
        if (log.find("[cq] density 0.15 is above cutoff 0.15 for sparse multiplication, not using kernel extents") ==
            std::string::npos)
            return "no above-cutoff line";
        if (log.find("[cq] density 0.1499 is below cutoff 0.15 for sparse multiplication, using kernel extents") ==
            std::string::npos)
            return "no below-cutoff line";
        return "";
    });
}

// In atom order, kernel row b x atomsPerFrame + a (bin b, atom a; atom 0 the
// latest stretch) lands in column atomsPerFrame - 1 - a at bin b, with the
// bits row order gives it, for the sparse and the dense product.
TEST(KernelProduct, AtomOrderGroupsEachAtomsBinsEarliestAtomFirst) {
    auto k = regionTopKernel();
    const int64_t atoms = k->atomsPerFrame, bins = k->binsPerOctave;
    ASSERT_GT(atoms, 1);
    const std::vector<double> spectrum = values(randomSpectra(1, k->fftSize, 5));
    for (const auto &extents : {constantq::useExtents(*k), std::optional<std::vector<constantq::KernelExtent>>()}) {
        const constantq::KernelProduct rows(*k, extents);
        const constantq::KernelProduct columns(*k, extents, constantq::ProductOrder::AtomColumns);
        EXPECT_EQ(columns.order(), constantq::ProductOrder::AtomColumns);
        // byAtom starts as NaN, which never compares equal, so any slot the atom-column product
        // leaves unwritten fails the check.
        std::vector<double> byRow(size_t(2 * k->rows())), byAtom(byRow.size(), std::nan(""));
        rows.apply(spectrum.data(), byRow.data());
        columns.apply(spectrum.data(), byAtom.data());
        for (int64_t b = 0; b < bins; ++b) {
            for (int64_t a = 0; a < atoms; ++a) {
                // Row b*atoms+a moves to column atoms-1-a of bin b. With 3 atoms and 36 bins, bin
                // 1 atom 0 moves from double 6 to double 2*(2*36+1)=146.
                const size_t from = size_t(2 * (b * atoms + a)), to = size_t(2 * ((atoms - 1 - a) * bins + b));
                EXPECT_EQ(byAtom[to], byRow[from]) << extents.has_value() << " bin " << b << " atom " << a;
                EXPECT_EQ(byAtom[to + 1], byRow[from + 1]) << extents.has_value() << " bin " << b << " atom " << a;
            }
        }
    }
}

// A pair of spectra gives each the bits apply() gives it alone, in both
// orders, with and without extents.
TEST(KernelProduct, APairGivesEachSpectrumItsOwnBits) {
    auto k = regionTopKernel();
    const std::vector<double> a = values(randomSpectra(1, k->fftSize, 8)), b = values(randomSpectra(1, k->fftSize, 9));
    for (const auto &extents : {constantq::useExtents(*k), std::optional<std::vector<constantq::KernelExtent>>()}) {
        for (auto order : {constantq::ProductOrder::Rows, constantq::ProductOrder::AtomColumns}) {
            const constantq::KernelProduct product(*k, extents, order);
            const size_t values = size_t(2 * k->rows());
            // The pair outputs start at -1, so any output applyPair fails to write shows up as a
            // mismatch.
            std::vector<double> aloneA(values), aloneB(values), pairA(values, -1.0), pairB(values, -1.0);
            product.apply(a.data(), aloneA.data());
            product.apply(b.data(), aloneB.data());
            product.applyPair(a.data(), pairA.data(), b.data(), pairB.data());
            EXPECT_EQ(pairA, aloneA) << extents.has_value();
            EXPECT_EQ(pairB, aloneB) << extents.has_value();
            // The two spectra must give different results, or swapped outputs would pass
            // unnoticed.
            EXPECT_NE(aloneA, aloneB);
        }
    }
}
