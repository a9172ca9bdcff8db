/*
 * Builds a reassigned spectrogram. Each frame is transformed into three spectra: H under the
 * window, D under its scaled time derivative and T under its ramped copy. Every bin then becomes a
 * point, moved in frequency by the imaginary part of D/H and in time by the real part of T/H. The
 * points become component summaries, which a clean-up merges into columns of columnHeight. stream
 * frames a mixed-down source at hop and stamps each block at its frame's centre; columns wraps
 * that stream in a columnar instance with one column per hop.
 */
#include "spectral/Reassigning.h"

#include <climits>
#include <cmath>
#include <numbers>

#include "foundation/Failure.h"
#include "foundation/VectorKernels.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStream.h"
#include "summary/ComponentSet.h"

namespace spectral {

namespace FrequencyDomainWindows {

// Resizes out to the spectrum's length and fills it from a vector kernel: PostHann selects the
// post-Hann kernel and any other value the derivative kernel. Because out is reused, it keeps its
// capacity from frame to frame.
void applyInto(const std::vector<double> &spectrum, FrequencyDomainWindow window, std::vector<double> &out) {
    const int64_t n = static_cast<int64_t>(spectrum.size());
    out.resize(spectrum.size());
    if (window == FrequencyDomainWindow::PostHann) foundation::vectors::postHann(spectrum.data(), out.data(), n);
    else foundation::vectors::postHannDeriv(spectrum.data(), out.data(), n);
}

std::vector<double> apply(const std::vector<double> &spectrum, FrequencyDomainWindow window) {
    std::vector<double> out;
    applyInto(spectrum, window, out);
    return out;
}

}  // namespace FrequencyDomainWindows

namespace ReassigningSpectrogram {

namespace {

WindowVector shared(std::vector<double> v) { return std::make_shared<const std::vector<double>>(std::move(v)); }

// The bin keeps its own frequency and the frame's time.
ReassignedPoint onBin(int64_t k, RealTime frameTime, double rate, double magnitude) {
    // For k = 10 the frequency is 10 * rate / fftSize, the bin's own centre. Points whose
    // quotients cannot be used fall back to this.
    return ReassignedPoint{double(k) * rate / double(fftSize), frameTime, magnitude};
}

// The transforms of a window set on one FFT object: the plain one and one
// under each of W, D and T.
struct WindowTransforms {
    // All four transforms share one FFT object. plain has no window and is used only by
    // frequency-domain window sets.
    InterleavedFrames plain, W, D, T;

    WindowTransforms(const Windows &w, const FFTHandle &fft)
        : plain(fft, std::nullopt, InterleavedFrames::Shift::None),
          W(fft, w.W, InterleavedFrames::Shift::None),
          D(fft, w.D, InterleavedFrames::Shift::None),
          T(fft, w.T, InterleavedFrames::Shift::None) {}
};

// The interleaved bins 0 .. N/2 take N + 2 doubles. resize reallocates only when out grows, so
// every frame after the first reuses the same buffer.
void transformInto(const InterleavedFrames &t, const double *samples, int64_t length, std::vector<double> &out) {
    out.resize(static_cast<size_t>(t.size() + 2));
    t.channel(samples, length, out.data());
}

// The spectra of one frame into `out`; `plain` holds the unwindowed spectrum
// of a frequency-domain window set.
void spectraInto(const double *samples, int64_t length, const Windows &windows, const WindowTransforms &t,
                 Spectra &out, std::vector<double> &plain) {
    // This flag is set only for a Hann window. H and D then both come from one unwindowed
    // transform filtered in the frequency domain, which saves two windowed FFTs. T is always a
    // windowed transform.
    if (windows.frequencyDomain) {
        transformInto(t.plain, samples, length, plain);
        FrequencyDomainWindows::applyInto(plain, FrequencyDomainWindow::PostHann, out.H);
        FrequencyDomainWindows::applyInto(plain, FrequencyDomainWindow::PostHannDerivative, out.D);
    } else {
        transformInto(t.W, samples, length, out.H);
        transformInto(t.D, samples, length, out.D);
    }
    transformInto(t.T, samples, length, out.T);
}

// An interleaved vector of N + 2 values holds N/2 + 1 complex bins. The vector kernels take an int
// count, so a larger count fails here instead of wrapping.
int kernelCount(size_t values) {
    if (values / 2 > size_t(INT_MAX)) throw foundation::OverflowFailure();
    return static_cast<int>(values / 2);
}

// The working arrays of the points of one frame: D/H, T/H and |H|.
struct Quotients {
    std::vector<double> d, t, magnitudes;
};

// The spectra are complex interleaved vectors of one length, as the complex
// division needs them.
void checkSpectra(const std::vector<double> &H, const std::vector<double> &D, const std::vector<double> &T) {
    // Checking D and T against H's length also ensures that H has an even length.
    for (const std::vector<double> *x : {&D, &T}) {
        if (x->size() % 2 != 0) throw foundation::Fail("Argument vector must have even length");
        if (x->size() != H.size()) throw foundation::Fail("Argument vectors must be of equal length");
    }
}

void pointsInto(const std::vector<double> &H, const std::vector<double> &D, const std::vector<double> &T,
                RealTime frameTime, double rate, Quotients &q, std::vector<ReassignedPoint> &points) {
    checkSpectra(H, D, T);
    const int bins = kernelCount(H.size());
    q.d.resize(H.size());
    q.t.resize(H.size());
    q.magnitudes.resize(static_cast<size_t>(bins));
    // Computes D/H and T/H for each bin by complex division of re, im pairs, and |H| for the
    // magnitude threshold below.
    foundation::vectors::divideCartesianInterleaved(q.d.data(), D.data(), 0, H.data(), 0, bins);
    foundation::vectors::divideCartesianInterleaved(q.t.data(), T.data(), 0, H.data(), 0, bins);
    foundation::vectors::cartesianInterleavedToMagnitudes(q.magnitudes.data(), H.data(), 0, bins);
    points.clear();
    points.reserve(static_cast<size_t>(bins));
    const double maxOffset = double(fftSize);
    for (int64_t k = 0; k < bins; ++k) {
        const double magnitude = q.magnitudes[size_t(k)];
        // The imaginary part of D/H sits at the odd index of each pair, and the real part of T/H
        // at the even one.
        const double dImag = q.d[size_t(2 * k + 1)];
        const double tReal = q.t[size_t(2 * k)];
        const double offset = tReal * timeUnit;  // samples
        // The point stays on its bin at the frame's time in three cases: a magnitude below 1e-10
        // or NaN (the negated comparison catches NaN), a non-finite quotient from dividing by a
        // tiny H, or a shift of more than fftSize samples.
        if (!(magnitude >= 1e-10) || !std::isfinite(dImag) || !std::isfinite(tReal) || std::abs(offset) > maxOffset) {
            points.push_back(onBin(k, frameTime, rate, magnitude));
            continue;
        }
        // The correction is counted in bins: k = 10 with Im(D/H) = 0.25 lands at 9.75 bins, which
        // is 9.75 * rate / fftSize Hz.
        double frequency = (double(k) - dImag) * rate / double(fftSize);
        // An offset of 48 samples at a rate of 48000 moves the point 1 ms after the frame's stamp.
        RealTime time = frameTime + RealTime::fromSeconds(offset / rate);
        points.push_back(ReassignedPoint{frequency, time, magnitude});
    }
}

// The frame analysis of one stream, with the working arrays it reuses frame
// after frame. The copies of a stream share it, which is safe on the one
// thread of the process: a frame leaves nothing behind that the next needs.
class FrameAnalysis {
public:
    FrameAnalysis(const Window &kind, const FFTHandle &fft, double rate)
        : windows_(windowsFor(kind)), transforms_(windows_, fft), rate_(rate) {}

    // The three steps write into members that are reused frame after frame; only the returned
    // summaries are newly built.
    std::vector<ComponentSummary> components(const double *samples, int64_t length, RealTime frameTime) {
        spectraInto(samples, length, windows_, transforms_, spectra_, plain_);
        pointsInto(spectra_.H, spectra_.D, spectra_.T, frameTime, rate_, quotients_, points_);
        return ReassigningSpectrogram::components(points_, rate_);
    }

private:
    Windows windows_;
    WindowTransforms transforms_;
    double rate_;
    Spectra spectra_;
    std::vector<double> plain_;
    Quotients quotients_;
    std::vector<ReassignedPoint> points_;
};

}  // namespace

// The derivative window is scaled by length / (2π) so that pointsInto can subtract Im(D/H) from
// the bin index as a count of bins. frequencyDomain is true for Hann alone, and it switches
// spectraInto to the frequency-domain kernels.
Windows windowsFor(const Window &kind, int64_t length) {
    std::vector<double> w = Window::symmetric(length, kind);
    std::vector<double> d =
        Window::symmetric(length, Window::scaled(double(length) / (2.0 * std::numbers::pi), Window::timeDerivative(kind)));
    std::vector<double> t = Window::ramped(w, double(length), timeUnit);
    return Windows{kind, shared(std::move(w)), shared(std::move(d)), shared(std::move(t)),
                   kind.kind == Window::Kind::Hann};
}

// A one-off form of the frame analysis that builds fresh transforms and scratch on every call.
Spectra spectraOf(const double *samples, int64_t length, const Windows &windows, const FFTHandle &fft) {
    Spectra s;
    std::vector<double> plain;
    spectraInto(samples, length, windows, WindowTransforms(windows, fft), s, plain);
    return s;
}

std::vector<ReassignedPoint> framePoints(const std::vector<double> &H, const std::vector<double> &D,
                                         const std::vector<double> &T, RealTime frameTime, double rate) {
    Quotients q;
    std::vector<ReassignedPoint> points;
    pointsInto(H, D, T, frameTime, rate, q, points);
    return points;
}

// Each frequency is divided by the Nyquist frequency, so 11025 Hz at rate 44100 becomes 0.5, and
// each time is stored as ticks. The result has one summary per point, in point order.
std::vector<ComponentSummary> components(const std::vector<ReassignedPoint> &points, double rate) {
    std::vector<ComponentSummary> out;
    out.reserve(points.size());
    const double nyquist = rate / 2.0;
    for (const ReassignedPoint &p : points) out.push_back(ComponentSummary{p.frequency / nyquist, p.time.ticks(), p.magnitude});
    return out;
}

// One fifth of the hop's duration in ticks, which the mean merge rule receives as its position
// limit.
int64_t positionLimit(double rate) { return RealTime::fromFrames(rate, hop).ticks() / 5; }

ColumnCleanUp combined(double rate) {
    const summary::MergeRule rule = summary::MergeRule::mean(positionLimit(rate));
    // The clean-up merges a frame's components into columnHeight entries and keeps only the
    // components of the result.
    return [rule](std::vector<ComponentSummary> &&c) {
        return summary::combineUnordered(std::move(c), columnHeight, rule).components;
    };
}

FrameStage stage(const streams::RandomAccess &source, RealTime origin) {
    // A first frame of 0 means no leading zeros. The transform has no window (nullptr) because
    // FrameAnalysis applies its own window set on the same FFT object.
    return FrameStage::of(source, 0, hop, FrameTransform{fftSize, nullptr, FFTHandle::create(fftSize)}, origin);
}

std::unique_ptr<ComponentStream> stream(const streams::RandomAccess &source, const Window &kind, ColumnCleanUp cleanUp,
                                        RealTime origin) {
    FrameStage s = stage(source, origin);
    auto analysis = std::make_shared<FrameAnalysis>(kind, s.transform.fft, s.rate());
    // Mixed keeps a single row, which is why the frame is read through channels.front(). A stamp
    // offset of fftSize / 2 stamps each block at the centre of its frame.
    return std::make_unique<FrameStream<ComponentMatrix>>(
        s, ChannelHandling::Mixed, fftSize / 2, [analysis, cleanUp](const Frame &frame, RealTime frameTime) {
            return componentColumn(cleanUp(analysis->components(frame.channels.front(), frame.length, frameTime)));
        });
}

streams::ColumnInstance<ComponentSummary> columns(const streams::RandomAccess &source, int64_t id,
                                                  const foundation::ClockFn &clock, RealTime origin,
                                                  std::weak_ptr<foundation::ReleasedWork> released) {
    std::unique_ptr<ComponentStream> s =
        stream(source, Window::gaussian(Window::unitEnergyGaussianAmplitude()), combined(source.rate), origin);
    // Read here because s is moved into the instance below.
    const RealTime start = s->startTime();
    streams::BasicColumnsSpec<ComponentSummary> spec;
    spec.id = id;
    spec.height = columnHeight;
    spec.placeholder = std::vector<ComponentSummary>(size_t(columnHeight));
    spec.clock = clock;
    spec.released = std::move(released);
    auto instance = std::make_shared<streams::ColumnarOf<ComponentSummary>>(
        streams::columnParamsOf<ComponentSummary>(spec), std::move(s), streams::inMemoryColumnsOf<ComponentSummary>());
    // There is one column per frame and frames advance by hop, so columns arrive at rate / hop per
    // second.
    const double columnRate = source.rate / static_cast<double>(hop);
    return {instance, streams::sourceOf<ComponentSummary>(instance, start, columnRate, columnHeight)};
}

}  // namespace ReassigningSpectrogram

}  // namespace spectral
