// Constant-Q kernels: for one octave, a complex matrix that turns the
// complete spectrum of one frame of fftSize samples into binsPerOctave
// geometrically spaced bins at atomsPerFrame time positions ("atoms").
//
// A kernel is fixed by its parameters (CQKernelParams) and costly to build,
// so every caller obtains it through a KernelCache, which keeps one kernel
// per distinct parameter record for its life. The server has one cache, in
// its context (state/ServerContext.h), handed down to whatever makes
// constant-Q streams; a new session does not clear it. Kernels are
// immutable and shared.
//
//   auto kernels = std::make_shared<KernelCache>();
//   auto k = kernels->get(spectral::Window::blackmanHarris(), 24000.0, 6271.93, 36, 0.0625);
//   k->fftSize;   // 512
//
// Row r of `matrix` belongs to bin r / atomsPerFrame (bin 0 the lowest) and
// atom r % atomsPerFrame; applied to a frame's spectrum it correlates the
// atom with the frame read backwards, so atom 0 measures the latest stretch
// of the frame and atom atomsPerFrame - 1 the earliest.
#pragma once

#include "foundation/Clock.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/ComplexMatrix.h"
#include "foundation/RedBlackMap.h"
#include "spectral/Window.h"

namespace constantq {

// The kernel request and the cache key.
struct CQKernelParams {
    double sampleRate = 0.0;    // rate of the octave's input (Hz)
    double maxFrequency = 0.0;  // the highest bin lies here; the lowest one step above half of it
    int64_t binsPerOctave = 0;
    double atomHopFactor = 0.0;  // atom spacing as a fraction of the shortest atom, before rounding
    spectral::Window window;     // the atoms' window
};

// The non-zero stretch [start, end) of one kernel row; (0, 0) for a row of
// zeros.
struct KernelExtent {
    int64_t start = 0;
    int64_t end = 0;
    friend bool operator==(const KernelExtent &, const KernelExtent &) = default;
};

struct CQKernel {
    int64_t firstCentre = 0;    // sample of the first atom's centre within a frame
    int64_t fftSize = 0;        // frame length (a power of two)
    int64_t fftHop = 0;         // atomsPerFrame x atomSpacing
    double density = 0.0;       // fraction of matrix entries that are not exactly zero
    int64_t binsPerOctave = 0;
    int64_t atomsPerFrame = 0;
    int64_t atomSpacing = 0;    // a power of two
    // binsPerOctave x atomsPerFrame rows, fftSize columns, row-major flat.
    foundation::ComplexMatrix matrix;
    std::vector<KernelExtent> extents;  // one per row

    int64_t rows() const { return binsPerOctave * atomsPerFrame; }
    // The interleaved entries of the matrix, row after row.
    const double *entries() const;

    // Builds a kernel (no cache); logs its steps under "cq".
    static CQKernel make(const CQKernelParams &params);
    // The kernel's shape without building it: the layout fields (first
    // centre, FFT size and hop, bins, atoms per frame, atom spacing) as make
    // gives them; no matrix, extents or density. Logs nothing.
    static CQKernel shape(const CQKernelParams &params);
    // The cache order: sample rate, maximum frequency, bins, atom hop factor,
    // then the window's name. NaN on either side raises UnorderedFailure.
    static std::strong_ordering compareParams(const CQKernelParams &a, const CQKernelParams &b);
};

// The kernels built so far, one per distinct parameter record (in the order
// of CQKernel::compareParams).
class KernelCache {
public:
    KernelCache() = default;
    KernelCache(const KernelCache &) = delete;
    KernelCache &operator=(const KernelCache &) = delete;

    // The cached kernel for these parameters, built on the first request.
    // Logs "CQ kernel cache hit" or "CQ kernel cache miss" (category "cq").
    // A NaN parameter raises UnorderedFailure when it meets a cached key.
    std::shared_ptr<const CQKernel> get(const spectral::Window &window, double sampleRate, double maxFrequency,
                                        int64_t binsPerOctave, double atomHopFactor);
    // The cached kernel of a parameter record, or null; logs nothing.
    std::shared_ptr<const CQKernel> find(const CQKernelParams &params) const;
    // Caches a kernel built for a parameter record.
    void insert(const CQKernelParams &params, std::shared_ptr<const CQKernel> kernel);

private:
    struct Order {
        std::strong_ordering operator()(const CQKernelParams &a, const CQKernelParams &b) const {
            return CQKernel::compareParams(a, b);
        }
    };
    foundation::RedBlackMap<CQKernelParams, std::shared_ptr<const CQKernel>, Order> kernels_;
};

// The cached kernel for a parameter record, built a bin at a time, for work
// that runs in budgeted steps: each `advance` builds bins until the clock
// reaches the deadline (at least one), and the last puts the kernel in the
// cache, where KernelCache::get then finds it: the kernel CQKernel::make
// builds, bit for bit. Logs as KernelCache::get does on a miss.
class CQKernelBuild {
public:
    CQKernelBuild(const CQKernelParams &params, std::shared_ptr<KernelCache> cache);
    CQKernelBuild(CQKernelBuild &&) noexcept;
    CQKernelBuild &operator=(CQKernelBuild &&) noexcept;
    ~CQKernelBuild();

    // True once the kernel is in the cache (at once when it already was).
    bool advance(int64_t deadline, const foundation::ClockFn &clock);
    // Builds the bins still missing in one go, for a reader that cannot
    // wait; what earlier steps built is kept.
    void complete();
    const CQKernelParams &params() const { return params_; }
    // The cache the kernel goes to.
    const std::shared_ptr<KernelCache> &cache() const { return cache_; }

    struct Bins;

private:
    CQKernelParams params_;
    std::shared_ptr<KernelCache> cache_;  // never null
    std::unique_ptr<Bins> bins_;  // the bins built so far, while building
    bool ready_ = false;
};

}  // namespace constantq
