/*
 * Builds constant-Q kernels. For one octave it works out the atom lengths, spacing, frame size and
 * hop from the parameters, makes each bin's windowed complex atom, places it at every atom
 * position in an empty frame, transforms it with a radix-2 FFT and keeps the scaled result as one
 * matrix row per position. Bins holds this partial state, so a build can run whole
 * (CQKernel::make) or in budgeted steps (CQKernelBuild::advance). Both end in finish, which
 * normalises the matrix, records each row's extent and the density, and wraps the entries in a
 * ComplexMatrix. KernelCache keeps finished kernels in a map ordered by compareParams; a stepped
 * build checks the cache on each call and inserts into it at the end.
 */
#include "constantq/Kernel.h"

#include <cmath>
#include <string>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"
#include "foundation/RedBlackMap.h"
#include "foundation/VectorKernels.h"
#include "streams/SampleStream.h"

namespace constantq {

using foundation::Format::integer;
using foundation::Format::real;
using foundation::LogArgs;
using foundation::LogCategory;

namespace {

// 2π to double precision. Every angle below is this times an index or frequency ratio.
constexpr double twoPi = 6.283185307179586;
// Entries of an atom's transform at or below this magnitude (before scaling)
// are stored as exact zeros.
constexpr double dropThreshold = 0.0005;

// Logs under the "cq" category. The arguments are passed as a callable that returns the LogArgs,
// not as ready-made values.
template <class Build>
void info(const char *format, Build &&build) {
    foundation::Log::info(LogCategory::Cq, format, std::forward<Build>(build));
}

// Rounds up through Real::toInt64. As the layout relies on, NaN and out-of-range values fail in
// the conversion instead of giving a wrong integer.
int64_t ceilInt(double x) { return foundation::Real::toInt64(x, foundation::Rounding::Ceiling); }

// Tables for the radix-2 transform of size n: cos and sin of 2 pi m / n, and
// each index's bit-reversed partner.
struct Twiddles {
    int64_t n = 0;
    int64_t stages = 0;
    std::vector<double> cosines, sines;
    std::vector<int64_t> reversed;

    // Size checks: n must be at least 1, and every halving down to 1 must be exact. For 512,
    // stages is 9. For 12, 12 gives 6 and 6 gives 3, and the odd 3 fails.
    explicit Twiddles(int64_t size) : n(size) {
        if (n < 1) throw foundation::Fail("invalid argument");
        for (int64_t m = n; m > 1; m /= 2) {
            if (m % 2 != 0) throw foundation::Fail("power-of-two sizes only please");
            ++stages;
        }
        cosines.resize(size_t(n));
        sines.resize(size_t(n));
        for (int64_t m = 0; m < n; ++m) {
            double a = twoPi * double(m) / double(n);
            cosines[size_t(m)] = std::cos(a);
            sines[size_t(m)] = std::sin(a);
        }
        reversed.resize(size_t(n));
        // Reverses the low `stages` bits of i. For n = 8 (3 bits), i = 1 (001) maps to 4 (100) and
        // i = 3 (011) maps to 6 (110).
        for (int64_t i = 0; i < n; ++i) {
            int64_t j = 0;
            for (int64_t b = 0, x = i; b < stages; ++b, x >>= 1) j = (j << 1) | (x & 1);
            reversed[size_t(i)] = j;
        }
    }
};

// The unscaled forward (negative exponent) DFT of re + i im, in place:
// bit reversal, then decimation-in-time butterflies of size 2, 4, ..., n.
void forwardInPlace(const Twiddles &t, std::vector<double> &re, std::vector<double> &im) {
    if (int64_t(t.cosines.size()) != t.n || int64_t(re.size()) != t.n)
        throw foundation::Fail("Argument length does not match FFT size");
    if (re.size() != im.size()) throw foundation::Fail("Arguments have differing lengths");
    const int64_t n = t.n;
    // Each pair is swapped only from its smaller index, because a swap made from both ends would
    // undo itself.
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j = t.reversed[size_t(i)];
        if (j > i) {
            std::swap(re[size_t(i)], re[size_t(j)]);
            std::swap(im[size_t(i)], im[size_t(j)]);
        }
    }
    // Each stage merges pairs of half-size transforms. k * step maps twiddle k of an s-point
    // butterfly onto the n-point table. For n = 8 and s = 4, step is 2, so k = 1 uses the angle
    // 2π·2/8, a quarter turn.
    for (int64_t s = 2; s <= n; s *= 2) {
        const int64_t half = s / 2;
        const int64_t step = n / s;
        for (int64_t b = 0; b < n; b += s) {
            for (int64_t k = 0; k < half; ++k) {
                const double c = t.cosines[size_t(k * step)];
                const double d = t.sines[size_t(k * step)];
                const size_t lo = size_t(b + k), hi = size_t(b + k + half);
                // (c - i d) x u
                const double ur = c * re[hi] + d * im[hi];
                const double ui = c * im[hi] - d * re[hi];
                re[hi] = re[lo] - ur;
                im[hi] = im[lo] - ui;
                re[lo] = re[lo] + ur;
                im[lo] = im[lo] + ui;
            }
        }
    }
}

// The windowed complex atom of bin frequency f and length n.
void makeAtom(const CQKernelParams &p, double f, int64_t n, std::vector<double> &re, std::vector<double> &im) {
    // The envelope is the square root of the symmetric window, divided by n, so longer (lower)
    // atoms get smaller sample weights. The carrier starts at phase 0: cos is the real part and
    // sin the imaginary part.
    std::vector<double> w = spectral::Window::symmetric(n, p.window);
    const int count = streams::nativeCount(n);
    std::vector<double> a(static_cast<size_t>(n));
    foundation::vectors::sqrt(a.data(), w.data(), 0, count);
    foundation::vectors::scale(a.data(), a.data(), 0, count, 1.0 / double(n));
    std::vector<double> c(static_cast<size_t>(n)), s(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        double angle = twoPi * f * double(k) / p.sampleRate;
        c[size_t(k)] = std::cos(angle);
        s[size_t(k)] = std::sin(angle);
    }
    re.assign(size_t(n), 0.0);
    im.assign(size_t(n), 0.0);
    foundation::vectors::multiply(re.data(), a.data(), 0, c.data(), 0, count);
    foundation::vectors::multiply(im.data(), a.data(), 0, s.data(), 0, count);
}

// Entries are interleaved, re then im, so the complex entry at flat index `at` sits at 2·at and
// 2·at+1.
double magnitudeAt(const std::vector<double> &k, size_t at) { return std::hypot(k[2 * at], k[2 * at + 1]); }

// The column of the largest magnitude in a row (the first of equal ones).
int64_t peakColumn(const std::vector<double> &k, int64_t row, int64_t n) {
    // Starting below zero means a row of zeros still gives column 0. The strict comparison keeps
    // the first of equal maxima.
    int64_t best = 0;
    double bestMag = -1.0;
    for (int64_t c = 0; c < n; ++c) {
        double m = magnitudeAt(k, size_t(row * n + c));
        if (m > bestMag) {
            bestMag = m;
            best = c;
        }
    }
    return best;
}

// Scales the kernel so that the mean energy of its central columns matches
// the hop: weight = sqrt((fftHop / N) / mean |d|), d the diagonal of S^H S
// over the columns between the peaks of the first and last rows.
void normalise(std::vector<double> &k, int64_t rows, int64_t n, int64_t fftHop) {
    // Row 0 is the lowest bin at atom 0, and the last row is the highest bin at its last atom. If
    // the second peak lies before the first, cols is clamped to 0 and the check below then skips
    // scaling.
    const int64_t wx1 = peakColumn(k, 0, n);
    const int64_t wx2 = peakColumn(k, rows - 1, n);
    const int64_t cols = std::max<int64_t>(0, wx2 - wx1 + 1);
    info("wx1 = %1, wx2 = %2, subset is %3 rows x %4 cols",
         [&] { return LogArgs{integer(wx1), integer(wx2), integer(rows), integer(cols)}; });
    const int64_t length = cols;
    const int64_t qPrime = 1;
    info("diagonal length = %1, q' = %2", [&] { return LogArgs{integer(length), integer(qPrime)}; });
    // With qPrime 1, scaling needs length of at least 5. At length 5 the loop runs only i = 1, one
    // column. Without scaling, finish still builds the kernel as it is.
    if (2 * qPrime + 2 >= length) {
        info("inadequate diagonal length %1 for weight calculation, not scaling",
             [&] { return LogArgs{integer(length)}; });
        return;
    }
    std::vector<double> wK;
    // Sums |entry|² down every row for spectral columns wx1+qPrime through wx1+length-qPrime-3.
    // These sums are the diagonal entries of S^H S for those columns.
    for (int64_t i = qPrime; i <= length - qPrime - 3; ++i) {
        double d = 0.0;
        for (int64_t r = 0; r < rows; ++r) {
            const size_t at = size_t(r * n + wx1 + i);
            d += k[2 * at] * k[2 * at] + k[2 * at + 1] * k[2 * at + 1];
        }
        wK.push_back(std::fabs(d));
    }
    const double mean = foundation::vectors::mean(wK.data(), 0, streams::nativeCount(int64_t(wK.size())));
    // For example, fftHop 216, n 512 and mean 0.42 give weight sqrt(0.42/0.42) = 1.
    const double weight = std::sqrt((double(fftHop) / double(n)) / mean);
    info("scale weight = %1 from %2 elements in wK",
         [&] { return LogArgs{real(weight), integer(int64_t(wK.size()))}; });
    // Zero entries stay zero, so the non-zero pattern that countNonZero records is the same as
    // before scaling.
    for (double &x : k) x *= weight;
}

struct Layout {
    double minFrequency, q;
    int64_t atomSpacing, firstCentre, fftSize, atomsPerFrame, fftHop;
};

// `logged`: the layout's lines are written (a kernel being built).
Layout layoutOf(const CQKernelParams &p, bool logged = true) {
    // step is one bin's ratio, 2^(1/bpo). The lowest bin is step·max/2, so the top bin,
    // step·max/2·2^((bpo-1)/bpo), equals maxFrequency. q = 1/(step-1); at 12 bins it is about
    // 16.82. Atom length is q·rate/f, so the lowest bin has the longest atom.
    Layout l{};
    const double bpo = double(p.binsPerOctave);
    const double step = std::pow(2.0, 1.0 / bpo);
    l.minFrequency = step * (p.maxFrequency * 0.5);
    l.q = 1.0 / (step - 1.0);
    const double maxAtomLength = foundation::Real::roundHalfEven(l.q * p.sampleRate / l.minFrequency);
    const double minAtomLength =
        foundation::Real::roundHalfEven((l.q * p.sampleRate) / (std::pow(2.0, (bpo - 1.0) / bpo) * l.minFrequency));
    if (logged) info("octave reference min freq %1 Hz, Q %2, max atom length %3, min atom length %4", [&] {
        return LogArgs{real(l.minFrequency), real(l.q), real(maxAtomLength), real(minAtomLength)};
    });
    // Rounds up twice: a shortest atom of 100 with factor 0.0625 gives 6.25, then 7, then a
    // spacing of 8.
    l.atomSpacing = foundation::MathUtil::nextPowerOfTwo(ceilInt(minAtomLength * p.atomHopFactor));
    const double half = std::ceil(maxAtomLength / 2.0);
    ceilInt(half);  // NaN and out-of-range lengths fail here
    // firstCentre is the smallest multiple of the spacing at or above half the longest atom. With
    // half 150 and spacing 8, that is 152, and fftSize is the power of two at or above 302, which
    // is 512. atomsPerFrame is then floor(210/8 + 1) = 27, lastCentre is 360, and fftHop is 216 =
    // 27 × 8.
    l.firstCentre = foundation::Checked::mul(l.atomSpacing, ceilInt(half / double(l.atomSpacing)));
    l.fftSize = foundation::MathUtil::nextPowerOfTwo(ceilInt(half + double(l.firstCentre)));
    l.atomsPerFrame = foundation::Real::toInt64(
        std::floor((double(l.fftSize) - half - double(l.firstCentre)) / double(l.atomSpacing) + 1.0),
        foundation::Rounding::Nearest);
    const int64_t lastCentre = l.firstCentre + l.atomSpacing * (l.atomsPerFrame - 1);
    l.fftHop = lastCentre + l.atomSpacing - l.firstCentre;
    if (logged) info("atomSpacing %1, atomsPerFrame %2, firstCentre %3, lastCentre %4", [&] {
        return LogArgs{real(double(l.atomSpacing)), real(double(l.atomsPerFrame)), real(double(l.firstCentre)),
                       real(double(lastCentre))};
    });
    if (logged) info("fft size %1 with hop %2", [&] { return LogArgs{integer(l.fftSize), integer(l.fftHop)}; });
    return l;
}

// A kernel of the layout, without entries.
CQKernel shapeOf(const CQKernelParams &p, const Layout &l) {
    CQKernel kernel;
    kernel.firstCentre = l.firstCentre;
    kernel.fftSize = l.fftSize;
    kernel.fftHop = l.fftHop;
    kernel.binsPerOctave = p.binsPerOctave;
    kernel.atomsPerFrame = l.atomsPerFrame;
    kernel.atomSpacing = l.atomSpacing;
    return kernel;
}

// Density and the per-row extents of the non-zero entries.
void countNonZero(CQKernel &kernel, const std::vector<double> &k) {
    // An extent runs from the first to the last non-zero column. Zeros inside that stretch stay
    // within the extent but are not counted in the density. An all-zero row keeps (0, 0).
    const int64_t rows = kernel.rows(), n = kernel.fftSize;
    int64_t nonZero = 0;
    kernel.extents.assign(size_t(rows), KernelExtent{});
    for (int64_t r = 0; r < rows; ++r) {
        KernelExtent e;
        bool any = false;
        for (int64_t c = 0; c < n; ++c) {
            const size_t at = size_t(r * n + c);
            if (k[2 * at] == 0.0 && k[2 * at + 1] == 0.0) continue;
            ++nonZero;
            if (!any) e.start = c;
            any = true;
            e.end = c + 1;
        }
        kernel.extents[size_t(r)] = e;
    }
    kernel.density = double(nonZero) / double(rows * n);
}

// NaN has no order. Reporting it as equal would merge distinct keys in the cache map, so it throws
// instead.
std::strong_ordering compareReal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) throw foundation::UnorderedFailure();
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

}  // namespace

const double *CQKernel::entries() const { return matrix.rep().vector()->data(); }

// The state of a kernel being built: the layout, the transform tables and
// the matrix with the rows of the bins built so far.
struct CQKernelBuild::Bins {
    CQKernelParams p;
    Layout l;
    Twiddles tables;
    int64_t rows;
    std::vector<double> k;
    int64_t next = 0;  // the next bin to build
    std::vector<double> atomRe, atomIm, re, im;

    // The layout is logged here. The FFT tables use fftSize, which layoutOf makes a power of two
    // as Twiddles requires. Only capacity is reserved; each bin's rows are appended later.
    explicit Bins(const CQKernelParams &params) : p(params), l(layoutOf(p)), tables(l.fftSize) {
        std::vector<double> freqs;
        for (int64_t bin = 0; bin < p.binsPerOctave; ++bin)
            freqs.push_back(l.minFrequency * std::pow(2.0, double(bin) / double(p.binsPerOctave)));
        info("bin frequencies are: %1", [&] {
            std::string s;
            for (size_t bin = 0; bin < freqs.size(); ++bin) {
                if (bin > 0) s.push_back(',');
                s.append(real(freqs[bin]));
            }
            return LogArgs{s};
        });
        rows = foundation::Checked::mul(p.binsPerOctave, l.atomsPerFrame);
        // Each bin's rows are zeroed as the bin is built (the whole matrix is
        // 16 MB for the tuning kernel): no step touches every page.
        k.reserve(size_t(foundation::Checked::mul(foundation::Checked::mul(rows, l.fftSize), 2)));
    }

    bool done() const { return next >= p.binsPerOctave; }

    // The rows of the next bin: its atom's transform at each atom position.
    void addBin() {
        // next++ builds each bin exactly once, in order, so bin b's rows land at b·atomsPerFrame +
        // j, as the header's row layout requires.
        const int64_t n = l.fftSize, bin = next++;
        const double f = l.minFrequency * std::pow(2.0, double(bin) / double(p.binsPerOctave));
        const int64_t length = foundation::Real::roundToInt(l.q * p.sampleRate / f);
        info("for kernel %1, atom length is %2 and frequency %3 Hz",
             [&] { return LogArgs{integer(bin), real(double(length)), real(f)}; });
        makeAtom(p, f, length, atomRe, atomIm);
        // Adds this bin's zeroed rows. The full size was reserved in the constructor, so this
        // never reallocates, and the `row` pointer below stays valid.
        k.resize(k.size() + size_t(2 * l.atomsPerFrame * n), 0.0);
        // Places each atom so that its centre falls on firstCentre, and later positions move it on
        // by atomSpacing. layoutOf sizes the frame so that the longest atom fits at both the first
        // and the last position.
        const int64_t atomOffset = l.firstCentre - ceilInt(double(length) / 2.0);
        for (int64_t j = 0; j < l.atomsPerFrame; ++j) {
            const int64_t shift = atomOffset + j * l.atomSpacing;
            re.assign(size_t(n), 0.0);
            im.assign(size_t(n), 0.0);
            std::copy(atomRe.begin(), atomRe.end(), re.begin() + shift);
            std::copy(atomIm.begin(), atomIm.end(), im.begin() + shift);
            forwardInPlace(tables, re, im);
            double *row = k.data() + 2 * (bin * l.atomsPerFrame + j) * n;
            for (int64_t c = 0; c < n; ++c) {
                if (std::sqrt(re[size_t(c)] * re[size_t(c)] + im[size_t(c)] * im[size_t(c)]) <= dropThreshold)
                    continue;
                // Entries skipped above stay at the zeros the resize wrote.
                row[2 * c] = re[size_t(c)] * (1.0 / double(n));
                row[2 * c + 1] = im[size_t(c)] * (1.0 / double(n));
            }
        }
    }

    // The kernel of the built rows, scaled.
    CQKernel finish() {
        const int64_t n = l.fftSize;
        // Scaling and counting must come before the move below, which takes k's contents. After
        // that, finish is not called again on this build, and advance drops bins_ at once.
        normalise(k, rows, n, l.fftHop);
        CQKernel kernel = shapeOf(p, l);
        countNonZero(kernel, k);
        info("kernel matrix size = %1 rows x %2 cols, density = %3%%",
             [&] { return LogArgs{integer(rows), integer(n), real(kernel.density * 100.0)}; });
        kernel.matrix = foundation::ComplexMatrix::fromFlat(foundation::StorageOrder::RowMajor, {rows, n},
                                                            foundation::share(std::move(k)));
        return kernel;
    }
};

namespace {

// Logs the request, then constructs Bins, which logs the layout and the bin frequencies.
std::unique_ptr<CQKernelBuild::Bins> startBuild(const CQKernelParams &p) {
    info("creating kernel for sample rate %1 Hz, max frequency %2 Hz, %3 bins per octave",
         [&] { return LogArgs{real(p.sampleRate), real(p.maxFrequency), integer(p.binsPerOctave)}; });
    return std::make_unique<CQKernelBuild::Bins>(p);
}

}  // namespace

// Takes the same steps as advance, only without a clock, so the stepped and the whole build give
// the same kernel.
CQKernel CQKernel::make(const CQKernelParams &p) {
    const std::unique_ptr<CQKernelBuild::Bins> build = startBuild(p);
    while (!build->done()) build->addBin();
    return build->finish();
}

// logged=false keeps this silent. It builds no FFT tables and no entries.
CQKernel CQKernel::shape(const CQKernelParams &p) { return shapeOf(p, layoutOf(p, false)); }

CQKernelBuild::CQKernelBuild(const CQKernelParams &params, std::shared_ptr<KernelCache> cache)
    : params_(params), cache_(std::move(cache)) {
    if (!cache_) throw foundation::Fail("Internal error: kernel build without a cache");
}

CQKernelBuild::CQKernelBuild(CQKernelBuild &&) noexcept = default;
CQKernelBuild &CQKernelBuild::operator=(CQKernelBuild &&) noexcept = default;
CQKernelBuild::~CQKernelBuild() = default;

bool CQKernelBuild::advance(int64_t deadline, const foundation::ClockFn &clock) {
    if (ready_) return true;
    // Another build of the same kernel may have finished in the meantime.
    if (cache_->find(params_)) {
        bins_.reset();
        return ready_ = true;
    }
    if (!bins_) {
        foundation::Log::info(LogCategory::Cq, "CQ kernel cache miss");
        bins_ = startBuild(params_);
    }
    // The do-while builds at least one bin even when the deadline has already passed. The done
    // check comes first, so the call after the last bin only finishes and caches. With 36 bins, a
    // call that builds bin 35 and then meets the deadline returns false, and the next call returns
    // true.
    do {
        if (bins_->done()) {
            cache_->insert(params_, std::make_shared<const CQKernel>(bins_->finish()));
            bins_.reset();
            return ready_ = true;
        }
        bins_->addBin();
    } while (clock() < deadline);
    return false;
}

// If the kernel is already ready or cached, this returns at once without building.
void CQKernelBuild::complete() {
    // A clock that never reaches the deadline: every bin left, then the cache.
    advance(1, [] { return int64_t(0); });
}

// Windows are compared by name only, so two windows with the same name share one cache entry.
std::strong_ordering CQKernel::compareParams(const CQKernelParams &a, const CQKernelParams &b) {
    if (auto c = compareReal(a.sampleRate, b.sampleRate); c != 0) return c;
    if (auto c = compareReal(a.maxFrequency, b.maxFrequency); c != 0) return c;
    if (auto c = a.binsPerOctave <=> b.binsPerOctave; c != 0) return c;
    if (auto c = compareReal(a.atomHopFactor, b.atomHopFactor); c != 0) return c;
    return spectral::Window::name(a.window) <=> spectral::Window::name(b.window);
}

// On a miss, this builds the whole kernel synchronously with make before returning.
std::shared_ptr<const CQKernel> KernelCache::get(const spectral::Window &window, double sampleRate,
                                                 double maxFrequency, int64_t binsPerOctave, double atomHopFactor) {
    const CQKernelParams key{sampleRate, maxFrequency, binsPerOctave, atomHopFactor, window};
    if (const auto *hit = kernels_.find(key)) {
        foundation::Log::info(LogCategory::Cq, "CQ kernel cache hit");
        return *hit;
    }
    foundation::Log::info(LogCategory::Cq, "CQ kernel cache miss");
    auto kernel = std::make_shared<const CQKernel>(CQKernel::make(key));
    // The map's insert returns a map, which replaces kernels_.
    kernels_ = kernels_.insert(key, kernel);
    return kernel;
}

std::shared_ptr<const CQKernel> KernelCache::find(const CQKernelParams &params) const {
    const auto *hit = kernels_.find(params);
    return hit ? *hit : nullptr;
}

void KernelCache::insert(const CQKernelParams &params, std::shared_ptr<const CQKernel> kernel) {
    kernels_ = kernels_.insert(params, std::move(kernel));
}

}  // namespace constantq
