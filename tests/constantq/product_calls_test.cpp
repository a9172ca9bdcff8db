// The sparse product's calls into the BLAS: this executable defines
// cblas_zdotu_sub itself, so every call the product makes is recorded here
// before it is handed on to the library's own function.
#include <cblas.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "constantq/KernelProduct.h"
#include "tests/constantq/fixtures.h"

namespace {

// One recorded call's arguments, with the pointers kept so their addresses can be compared with
// the kernel and the spectrum.
struct Call {
    int n;
    const double *x;
    int incx;
    const double *y;
    int incy;
};

// The calls of the test running now; null when no test records.
std::vector<Call> *recorded = nullptr;

using DotFunction = void (*)(blasint, const void *, blasint, const void *, blasint, void *);

// RTLD_NEXT finds the library's cblas_zdotu_sub behind this executable's own definition, looked up
// once and kept in the static; the first test asserts that it was found.
DotFunction libraryDot() {
    static const auto f = reinterpret_cast<DotFunction>(dlsym(RTLD_NEXT, "cblas_zdotu_sub"));
    return f;
}

// While it lives, recorded points at its calls, and destruction sets recorded back to null so
// later calls are no longer recorded.
class Recording {
public:
    Recording() { recorded = &calls; }
    ~Recording() { recorded = nullptr; }
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;
    std::vector<Call> calls;
};

}  // namespace

extern "C" void cblas_zdotu_sub(OPENBLAS_CONST blasint n, OPENBLAS_CONST void *x, OPENBLAS_CONST blasint incx,
                                OPENBLAS_CONST void *y, OPENBLAS_CONST blasint incy, void *ret) {
    // Calls are recorded only while a Recording exists, and every call is forwarded with the same
    // arguments, so results are unchanged.
    if (recorded)
        recorded->push_back(
            Call{n, static_cast<const double *>(x), incx, static_cast<const double *>(y), incy});
    libraryDot()(n, x, incx, y, incy, ret);
}

using constantq::CQKernel;

TEST(KernelProductCalls, OneDotProductPerRowOverItsExtent) {
    ASSERT_NE(libraryDot(), nullptr);
    // Two parameter sets, each taken from the shared kernel cache.
    for (auto [maxFrequency, bins, hopFactor] :
         {std::tuple{6271.93, int64_t(36), 0.0625}, std::tuple{1046.5, int64_t(120), 0.5}}) {
        auto k = cqtest::kernels()->get(spectral::Window::blackmanHarris(), 24000, maxFrequency, bins, hopFactor);
        const constantq::KernelProduct product(*k, constantq::chooseExtents(*k));
        std::vector<double> spectrum(size_t(2 * k->fftSize), 1.0), out(size_t(2 * k->rows()));
        // A second frame checks that reusing the product makes the same calls.
        for (int frame = 0; frame < 2; ++frame) {
            Recording r;
            product.apply(spectrum.data(), out.data());
            ASSERT_EQ(int64_t(r.calls.size()), k->rows()) << maxFrequency;
            for (size_t row = 0; row < r.calls.size(); ++row) {
                const Call &c = r.calls[row];
                const constantq::KernelExtent &e = k->extents[row];
                // n counts complex elements and equals the extent's length.
                EXPECT_EQ(c.n, e.end - e.start) << row;
                // The spectrum is read from the extent's first bin, 2*start doubles in.
                EXPECT_EQ(c.y, spectrum.data() + 2 * e.start) << row;
                EXPECT_EQ(c.incx, 1);
                EXPECT_EQ(c.incy, 1);
                // The kernel entries handed over are the row's own.
                const double *entries = k->entries() + 2 * (int64_t(row) * k->fftSize + e.start);
                EXPECT_TRUE(std::equal(entries, entries + 2 * c.n, c.x)) << row;
            }
        }
    }
}

// A pair of spectra makes the two calls of each row one after the other,
// each over the row's extent; an empty extent makes none.
TEST(KernelProductCalls, APairMakesEachRowsTwoCallsTogether) {
    auto k = cqtest::kernels()->get(spectral::Window::blackmanHarris(), 24000, 6271.93, 36, 0.0625);
    const constantq::KernelProduct product(*k, constantq::chooseExtents(*k), constantq::ProductOrder::AtomColumns);
    std::vector<double> a(size_t(2 * k->fftSize), 1.0), b(a.size(), 2.0), outA(size_t(2 * k->rows())), outB(outA.size());
    Recording r;
    // Both spectra go through one pass, with each row's call for a followed directly by its call
    // for b.
    product.applyPair(a.data(), outA.data(), b.data(), outB.data());
    size_t call = 0;
    for (int64_t row = 0; row < k->rows(); ++row) {
        const constantq::KernelExtent &e = k->extents[size_t(row)];
        // Empty extents make no calls, so they are skipped in the expected sequence.
        if (e.end == e.start) continue;
        for (const double *spectrum : {a.data(), b.data()}) {
            ASSERT_LT(call, r.calls.size());
            const Call &c = r.calls[call++];
            EXPECT_EQ(c.n, e.end - e.start) << row;
            EXPECT_EQ(c.y, spectrum + 2 * e.start) << row;
            EXPECT_EQ(c.incx, 1);
            EXPECT_EQ(c.incy, 1);
            const double *entries = k->entries() + 2 * (row * k->fftSize + e.start);
            EXPECT_TRUE(std::equal(entries, entries + 2 * c.n, c.x)) << row;
        }
    }
    // No calls are made beyond those expected.
    EXPECT_EQ(call, r.calls.size());
    // Two calls per non-empty row must exceed one call per row, showing the pairs were made.
    EXPECT_GT(call, size_t(k->rows()));
}

TEST(KernelProductCalls, AnEmptyExtentMakesNoCall) {
    CQKernel k;
    k.fftSize = 8;
    k.binsPerOctave = 3;
    k.atomsPerFrame = 1;
    std::vector<double> e(2 * 3 * 8, 0.0);
    e[2 * 2] = 1.0;             // row 0, bin 2
    // Offset 16 is row 2 of an 8-bin row, and +1 is the imaginary part, so this entry is 3i at bin
    // 5.
    e[2 * (16 + 5) + 1] = 3.0;  // row 2, bin 5
    k.matrix = foundation::ComplexMatrix::fromFlat(foundation::StorageOrder::RowMajor, {3, 8},
                                                   foundation::share(std::move(e)));
    k.extents = {{2, 3}, {0, 0}, {5, 6}};
    const constantq::KernelProduct product(k, k.extents);
    // Reading stops at the largest extent end, which is 6.
    EXPECT_EQ(product.binsRead(), 6);
    std::vector<double> spectrum(16, 0.0), out(6, -7.0);
    spectrum[2 * 2] = 2.0;
    spectrum[2 * 5] = 5.0;
    Recording r;
    product.apply(spectrum.data(), out.data());
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].n, 1);
    EXPECT_EQ(r.calls[1].n, 1);
    EXPECT_EQ(r.calls[1].y, spectrum.data() + 2 * 5);
    // Row 0 gives 1·2 = 2, row 1 is written as zero despite the −7 fill, and row 2 gives 3i·5 =
    // 15i.
    EXPECT_EQ(out, (std::vector<double>{2.0, 0.0, 0.0, 0.0, 0.0, 15.0}));
}

TEST(KernelProductCalls, TheDenseProductReadsTheWholeSpectrum) {
    auto k = cqtest::kernels()->get(spectral::Window::blackmanHarris(), 24000, 6271.93, 36, 0.0625);
    // Without extents the product is dense and reads all fftSize bins.
    const constantq::KernelProduct dense(*k, std::nullopt);
    EXPECT_EQ(dense.binsRead(), k->fftSize);
    const constantq::KernelProduct sparse(*k, k->extents);
    int64_t end = 0;
    for (const constantq::KernelExtent &e : k->extents) end = std::max(end, e.end);
    EXPECT_EQ(sparse.binsRead(), end);
    // The sparse product reads only up to the largest extent end, which is below half the FFT
    // size.
    EXPECT_LT(sparse.binsRead(), k->fftSize / 2);
}
