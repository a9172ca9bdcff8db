/*
 * Tests CQKernel construction and its caching. A table fixes the spacing, centres, FFT size, atom
 * count and hop for four parameter sets, and both make and the entry-free shape are checked
 * against it. Other tests check where bins peak, that extents bound the nonzero entries, the
 * construction log, the field-by-field parameter order, and that KernelCache builds once per
 * record. CQKernelBuild tests advance an incremental build against a deadline and a clock, and
 * require the result to match the one-go kernel bit for bit and to land in the cache. Bodies run
 * under expectLog report a failed check by exiting with a distinct code.
 */
#include "constantq/Kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/Failure.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

using constantq::CQKernel;
using constantq::CQKernelParams;
using spectral::Window;

namespace {

// The inputs (rate, maximum frequency, bins, hop factor) come first, followed by the layout make
// must produce from them.
struct LayoutCase {
    double rate, maxFrequency;
    int64_t bins;
    double hopFactor;
    int64_t atomSpacing, firstCentre, fftSize, atomsPerFrame, fftHop;
};

// Rows of the layout every caller relies on.
const LayoutCase layouts[] = {
    {24000, 12000, 36, 0.0625, 8, 104, 256, 7, 56},
    {24000, 8000, 36, 0.0625, 16, 160, 512, 13, 208},
    {24000, 3520, 12, 1.0, 128, 128, 256, 1, 128},
    {24000, 2000, 120, 0.5, 2048, 4096, 8192, 1, 2048},
};

// Uses a Blackman-Harris window unless another is given.
CQKernel make(double rate, double maxFrequency, int64_t bins, double hopFactor,
              Window w = Window::blackmanHarris()) {
    return CQKernel::make(CQKernelParams{rate, maxFrequency, bins, hopFactor, w});
}

double magnitude(const CQKernel &k, int64_t row, int64_t column) {
    // Entries are row-major interleaved complex pairs, so (row, column) starts at double
    // 2*(row*fftSize+column). For example, row 1, column 3 of a 256-wide kernel starts at 518.
    const double *e = k.entries() + 2 * (row * k.fftSize + column);
    return std::hypot(e[0], e[1]);
}

// Because the comparison is strict, ties keep the earlier column, so this returns the first column
// of largest magnitude.
int64_t peak(const CQKernel &k, int64_t row) {
    int64_t best = 0;
    for (int64_t c = 1; c < k.fftSize; ++c)
        if (magnitude(k, row, c) > magnitude(k, row, best)) best = c;
    return best;
}

}  // namespace

TEST(CQKernel, LayoutMatchesTheTable) {
    for (const LayoutCase &c : layouts) {
        CQKernel k = make(c.rate, c.maxFrequency, c.bins, c.hopFactor);
        SCOPED_TRACE(c.maxFrequency);
        EXPECT_EQ(k.atomSpacing, c.atomSpacing);
        EXPECT_EQ(k.firstCentre, c.firstCentre);
        EXPECT_EQ(k.fftSize, c.fftSize);
        EXPECT_EQ(k.atomsPerFrame, c.atomsPerFrame);
        EXPECT_EQ(k.fftHop, c.fftHop);
        EXPECT_EQ(k.binsPerOctave, c.bins);
        // There is one row per bin per atom in a frame, so 36 bins and 7 atoms give the 252 rows
        // seen in the construction log.
        EXPECT_EQ(k.matrix.rows(), c.bins * c.atomsPerFrame);
        EXPECT_EQ(k.matrix.columns(), c.fftSize);
    }
}

TEST(CQKernel, BinsPeakBetweenHalfAndFullMaximumFrequency) {
    CQKernel k = make(24000, 12000, 36, 0.0625);
    // 24000/256 gives 93.75 Hz per FFT bin here, which is the tolerance of both peak checks.
    const double binWidth = 24000.0 / double(k.fftSize);
    // The lowest bin lies one bin step above half the maximum: 6000·2^(1/36) ≈ 6117 Hz.
    const double minFrequency = 6000.0 * std::pow(2.0, 1.0 / 36.0);
    EXPECT_NEAR(double(peak(k, 0)) * binWidth, minFrequency, binWidth);
    EXPECT_NEAR(double(peak(k, k.rows() - 1)) * binWidth, 12000.0, binWidth);
}

TEST(CQKernel, ExtentsCoverEveryNonZeroEntry) {
    CQKernel k = make(24000, 8000, 36, 0.0625);
    ASSERT_EQ(int64_t(k.extents.size()), k.rows());
    int64_t nonZero = 0;
    for (int64_t r = 0; r < k.rows(); ++r) {
        const auto &e = k.extents[size_t(r)];
        ASSERT_LE(0, e.start);
        ASSERT_LE(e.start, e.end);
        ASSERT_LE(e.end, k.fftSize);
        for (int64_t c = 0; c < k.fftSize; ++c) {
            const bool zero = magnitude(k, r, c) == 0.0;
            if (!zero) ++nonZero;
            // Extents are half-open, and every entry outside [start, end) must be exactly zero.
            if (c < e.start || c >= e.end) {
                ASSERT_TRUE(zero) << r << " " << c;
            }
        }
        // A non-empty extent is tight: both its first and last column hold nonzero entries.
        if (e.end > e.start) {
            EXPECT_NE(magnitude(k, r, e.start), 0.0);
            EXPECT_NE(magnitude(k, r, e.end - 1), 0.0);
        }
    }
    // Density is the fraction of nonzero entries over the whole rows × fftSize matrix.
    EXPECT_DOUBLE_EQ(k.density, double(nonZero) / double(k.rows() * k.fftSize));
    EXPECT_GT(k.density, 0.0);
    EXPECT_LT(k.density, 0.15);
}

TEST(CQKernel, SmallSubsetLeavesKernelUnscaled) {
    // One bin per octave: the first and last rows peak in the same column.
    testsupport::expectLog("cq", [] { make(24000, 4000, 1, 1.0); }, [](const std::string &log) -> std::string {
        if (log.find("[cq] inadequate diagonal length 1 for weight calculation, not scaling") == std::string::npos)
            return "no inadequate-length line";
        // The inadequate-length case must skip scaling entirely, so no scale weight line may
        // appear.
        if (log.find("scale weight") != std::string::npos) return "the kernel was scaled";
        return "";
    });
}

TEST(CQKernel, ConstructionLogsItsSteps) {
    // The numbers match the first table row; lastCentre is firstCentre plus (atomsPerFrame − 1)
    // spacings: 104 + 6·8 = 152.
    testsupport::expectLog("cq", [] { make(24000, 12000, 36, 0.0625); }, [](const std::string &log) -> std::string {
        for (const char *line :
             {"[cq] creating kernel for sample rate 24000 Hz, max frequency 12000 Hz, 36 bins per octave",
              "[cq] atomSpacing 8, atomsPerFrame 7, firstCentre 104, lastCentre 152", "[cq] fft size 256 with hop 56",
              "[cq] diagonal length = ", "[cq] scale weight = ", "[cq] kernel matrix size = 252 rows x 256 cols, density = "})
            if (log.find(line) == std::string::npos) return std::string("missing: ") + line;
        // The density is printed as a percentage, and a line ending in "%" must follow it.
        if (log.find("density = ") != std::string::npos && log.find("%\n") == std::string::npos)
            return "density line without its percent sign";
        return "";
    });
}

TEST(CQKernel, ParamsOrderFieldByFieldThenWindowName) {
    const CQKernelParams a{24000, 2000, 120, 0.5, Window::blackmanHarris()};
    CQKernelParams b = a;
    EXPECT_EQ(CQKernel::compareParams(a, b), std::strong_ordering::equal);
    // 0.50 is the same double as 0.5, so the records still compare equal.
    b.atomHopFactor = 0.50;
    EXPECT_EQ(CQKernel::compareParams(a, b), std::strong_ordering::equal);
    b.window = Window::hann();  // "Blackman-Harris" < "Hann"
    EXPECT_EQ(CQKernel::compareParams(a, b), std::strong_ordering::less);
    b = a;
    b.binsPerOctave = 36;
    // With 120 bins against 36, a is greater, so bins compare as numbers.
    EXPECT_EQ(CQKernel::compareParams(a, b), std::strong_ordering::greater);
    b = a;
    b.sampleRate = 22050;  // the first field decides, whatever follows
    b.binsPerOctave = 1000;
    EXPECT_EQ(CQKernel::compareParams(a, b), std::strong_ordering::greater);
    b = a;
    b.maxFrequency = std::nan("");
    // A NaN field leaves the records unordered, which raises UnorderedFailure instead of returning
    // an ordering.
    EXPECT_THROW(CQKernel::compareParams(a, b), foundation::UnorderedFailure);
}

TEST(CQKernel, CacheBuildsOncePerParameterRecord) {
    testsupport::expectLog("cq", [] {
        const auto kernels = std::make_shared<constantq::KernelCache>();
        auto a = kernels->get(Window::blackmanHarris(), 24000, 3520, 12, 1.0);
        auto b = kernels->get(Window::blackmanHarris(), 24000, 3520, 12, 1.0);
        auto hann = kernels->get(Window::hann(), 24000, 3520, 12, 1.0);
        auto bins = kernels->get(Window::blackmanHarris(), 24000, 3520, 36, 1.0);
        // Exits with code 2 unless equal records share one kernel and each differing window or bin
        // count gets its own.
        if (a != b || a == hann || a == bins || hann == bins) _exit(2);
    }, [](const std::string &log) -> std::string {
        if (testsupport::occurrences(log, "[cq] CQ kernel cache miss") != 3) return "expected three misses";
        if (testsupport::occurrences(log, "[cq] CQ kernel cache hit") != 1) return "expected one hit";
        if (testsupport::occurrences(log, "creating kernel for sample rate 24000 Hz, max frequency 3520 Hz") != 3)
            return "expected three constructions";
        return "";
    });
}

// Each cache keeps its own kernels: a second cache (another server context)
// builds the kernel again, the same bits, and a build goes to its own
// cache alone, while each cache gives its one kernel to every later ask.
TEST(CQKernel, TwoCachesShareNoKernelAndEachReusesItsOwn) {
    testsupport::expectLog("cq", [] {
        const auto one = std::make_shared<constantq::KernelCache>();
        const auto other = std::make_shared<constantq::KernelCache>();
        const auto a = one->get(Window::blackmanHarris(), 24000, 3521, 12, 1.0);
        const auto b = other->get(Window::blackmanHarris(), 24000, 3521, 12, 1.0);
        // Both caches miss and build, and the repeat ask on one is its single hit.
        if (a == b || one->get(Window::blackmanHarris(), 24000, 3521, 12, 1.0) != a) std::_Exit(2);
        // Compares rows × fftSize complex entries, two doubles each.
        if (std::memcmp(a->entries(), b->entries(), sizeof(double) * 2 * a->rows() * a->fftSize) != 0) std::_Exit(3);
        const CQKernelParams params{24000, 3522, 12, 1.0, Window::hann()};
        // A build on one of the caches counts as the third miss and must reach that cache only.
        constantq::CQKernelBuild build(params, one);
        build.complete();
        if (!one->find(params) || other->find(params)) std::_Exit(4);
    }, [](const std::string &log) -> std::string {
        if (testsupport::occurrences(log, "[cq] CQ kernel cache miss") != 3) return "expected three misses";
        if (testsupport::occurrences(log, "[cq] CQ kernel cache hit") != 1) return "expected one hit";
        return "";
    });
}

TEST(CQKernel, NaNParameterFailsAgainstACachedKey) {
    const auto kernels = std::make_shared<constantq::KernelCache>();
    kernels->get(Window::blackmanHarris(), 24000, 3520, 12, 1.0);
    // A NaN maximum frequency compared against the one cached key throws rather than counting as a
    // miss.
    EXPECT_THROW(kernels->get(Window::blackmanHarris(), 24000, std::nan(""), 12, 1.0), foundation::UnorderedFailure);
}

// A kernel built a bin at a time (every call's deadline already past) is
// the kernel built in one go, bit for bit, and lands in the cache; a second
// build of the same record is ready at once without reading the clock.
TEST(CQKernelBuild, OneBinACallGivesTheSameKernelIntoTheCache) {
    const CQKernelParams params{24000, 2345, 24, 0.5, Window::blackmanHarris()};
    testsupport::CountingClock clock(1);
    const foundation::ClockFn late = clock.fn();
    const auto kernels = std::make_shared<constantq::KernelCache>();
    constantq::CQKernelBuild build(params, kernels);
    // calls already counts the call made in the loop condition, and the loop ends when advance
    // reports the kernel done.
    int calls = 1;
    while (!build.advance(0, late)) ++calls;
    EXPECT_EQ(calls, 24 + 1);  // one bin a call, then the kernel's scaling
    // The 25 calls read the clock 24 times in all, once for each bin call.
    EXPECT_EQ(clock.readings(), 24);
    // Once finished, a build keeps reporting done.
    EXPECT_TRUE(build.advance(0, late));

    const CQKernel whole = CQKernel::make(params);
    const std::shared_ptr<const CQKernel> cached = kernels->get(params.window, 24000, 2345, 24, 0.5);
    ASSERT_EQ(cached->rows(), whole.rows());
    ASSERT_EQ(cached->fftSize, whole.fftSize);
    EXPECT_EQ(cached->extents, whole.extents);
    EXPECT_EQ(cached->density, whole.density);
    EXPECT_EQ(std::memcmp(cached->entries(), whole.entries(), sizeof(double) * 2 * whole.rows() * whole.fftSize), 0);

    // A new build of a record already cached is done at its first step.
    constantq::CQKernelBuild again(params, kernels);
    const int64_t before = clock.readings();
    EXPECT_TRUE(again.advance(0, late));
    EXPECT_EQ(clock.readings(), before);
}

// Two builds of one kernel under way: once one has put it in the cache, the
// other takes it from there at its next step instead of building on.
TEST(CQKernelBuild, ABuildUnderWayTakesTheKernelAnotherFinished) {
    const CQKernelParams params{24000, 2347, 24, 0.5, Window::blackmanHarris()};
    const foundation::ClockFn late = [] { return int64_t{1}; };
    const auto kernels = std::make_shared<constantq::KernelCache>();
    constantq::CQKernelBuild first(params, kernels), second(params, kernels);
    // With the deadline already past, the second build makes one step and is not done.
    EXPECT_FALSE(second.advance(0, late));
    // With the clock held at 0, deadline 2 never passes, so the first build finishes in this one
    // call.
    EXPECT_TRUE(first.advance(2, [] { return int64_t{0}; }));
    // The second build's next step takes the kernel the first one cached.
    EXPECT_TRUE(second.advance(0, late));
    EXPECT_EQ(kernels->get(params.window, 24000, 2347, 24, 0.5)->extents, CQKernel::make(params).extents);
}

// With time left, one call builds the whole kernel, logging the miss as
// KernelCache::get does; get then finds it without building another.
TEST(CQKernelBuild, ACallWithTimeLeftBuildsEveryBinForGetToFind) {
    testsupport::expectLog("cq", [] {
        const auto kernels = std::make_shared<constantq::KernelCache>();
        constantq::CQKernelBuild build(CQKernelParams{24000, 2346, 12, 1.0, Window::hann()}, kernels);
        // A clock stuck at 0 never reaches deadline 1, so this call builds every bin.
        if (!build.advance(1, [] { return int64_t{0}; })) std::_Exit(4);
        kernels->get(Window::hann(), 24000, 2346, 12, 1.0);
    }, [](const std::string &l) -> std::string {
        const auto count = [&](const char *text) {
            int n = 0;
            // Searching again from one past each match counts every occurrence.
            for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
            return n;
        };
        if (count("[cq] CQ kernel cache miss") != 1) return "not one cache miss";
        if (count("[cq] creating kernel for") != 1) return "not one kernel built";
        const size_t hit = l.find("[cq] CQ kernel cache hit");
        // The hit must come after the build's last log line, showing that get found the built
        // kernel.
        if (hit == std::string::npos || hit < l.find("[cq] kernel matrix size")) return "no cache hit after the build";
        return "";
    });
}

// The region's kernel built a few bins a step under a counting clock, then
// completed in one go by a reader that cannot wait: every bin is built once,
// and the kernel in the cache is the one-go kernel bit for bit.
TEST(CQKernelBuild, StepsThenCompletionBuildEachBinOnceIntoTheOneGoKernel) {
    testsupport::expectLog("cq", [] {
        const CQKernelParams params{24000, 6271.93, 36, 0.0625, Window::blackmanHarris()};
        testsupport::CountingClock clock(1);
        const foundation::ClockFn counting = clock.fn();
        const auto kernels = std::make_shared<constantq::KernelCache>();
        constantq::CQKernelBuild build(params, kernels);
        // Three clock readings a step: three bins.
        for (int step = 0; step < 4; ++step)
            if (build.advance(clock.now() + 3, counting)) std::_Exit(2);
        // Four steps of three readings each give 12 readings, so 12 of the 36 bins are built
        // before completion.
        if (clock.readings() != 12) std::_Exit(3);
        // complete builds the remaining bins without consulting the clock.
        build.complete();
        // After complete, advance reports done at once.
        if (!build.advance(0, counting)) std::_Exit(4);
        const CQKernel whole = CQKernel::make(params);
        const auto cached = kernels->get(params.window, 24000, 6271.93, 36, 0.0625);
        if (cached->extents != whole.extents || cached->density != whole.density) std::_Exit(5);
        if (std::memcmp(cached->entries(), whole.entries(), sizeof(double) * 2 * whole.rows() * whole.fftSize) != 0)
            std::_Exit(6);
    }, [](const std::string &log) -> std::string {
        // The build's bins, then make's own for the comparison.
        if (testsupport::occurrences(log, "[cq] for kernel 0, ") != 2) return "bin 0 not built once by the build";
        if (testsupport::occurrences(log, "[cq] for kernel 35, ") != 2) return "bin 35 not built once by the build";
        // 36 bin lines come from the build and 36 from make, so a bin built twice by the build
        // would push the count above 72.
        if (testsupport::occurrences(log, "[cq] for kernel ") != 72) return "bins built again";
        if (testsupport::occurrences(log, "[cq] CQ kernel cache hit") != 1) return "get did not find the build's kernel";
        return "";
    });
}

// The shape is the layout of the kernel make builds, without its entries.
TEST(CQKernel, ShapeIsTheLayoutWithoutEntries) {
    for (const LayoutCase &c : layouts) {
        SCOPED_TRACE(c.maxFrequency);
        const CQKernelParams p{c.rate, c.maxFrequency, c.bins, c.hopFactor, Window::blackmanHarris()};
        const CQKernel shape = CQKernel::shape(p);
        EXPECT_EQ(shape.atomSpacing, c.atomSpacing);
        EXPECT_EQ(shape.firstCentre, c.firstCentre);
        EXPECT_EQ(shape.fftSize, c.fftSize);
        EXPECT_EQ(shape.atomsPerFrame, c.atomsPerFrame);
        EXPECT_EQ(shape.fftHop, c.fftHop);
        EXPECT_EQ(shape.binsPerOctave, c.bins);
        // shape fills the layout fields only, so there are no extents.
        EXPECT_TRUE(shape.extents.empty());
    }
}
