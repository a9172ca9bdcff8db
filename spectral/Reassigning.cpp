#include "spectral/Reassigning.h"

#include <cmath>
#include <numbers>

#include "foundation/ComplexVector.h"
#include "native/ks_support.h"
#include "native/ks_vector.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStream.h"
#include "summary/ComponentSet.h"

namespace spectral {

namespace FrequencyDomainWindows {

std::vector<double> apply(const std::vector<double> &spectrum, FrequencyDomainWindow window) {
    std::vector<double> out(spectrum.size(), 0.0);
    const int64_t n = static_cast<int64_t>(spectrum.size());
    if (window == FrequencyDomainWindow::PostHann) window_post_hann(spectrum.data(), out.data(), n);
    else window_post_hann_deriv(spectrum.data(), out.data(), n);
    return out;
}

}  // namespace FrequencyDomainWindows

namespace ReassigningSpectrogram {

namespace {

WindowVector shared(std::vector<double> v) { return std::make_shared<const std::vector<double>>(std::move(v)); }

std::vector<double> transformed(const double *samples, int64_t length, const std::optional<WindowVector> &window,
                                const FFTHandle &fft) {
    InterleavedFrames t(fft, window, InterleavedFrames::Shift::None);
    std::vector<double> out(static_cast<size_t>(fft.size() + 2));
    t.channel(samples, length, out.data());
    return out;
}

// The bin keeps its own frequency and the frame's time.
ReassignedPoint onBin(int64_t k, RealTime frameTime, double rate, double magnitude) {
    return ReassignedPoint{double(k) * rate / double(fftSize), frameTime, magnitude};
}

}  // namespace

Windows windowsFor(const Window &kind, int64_t length) {
    std::vector<double> w = Window::symmetric(length, kind);
    std::vector<double> d =
        Window::symmetric(length, Window::scaled(double(length) / (2.0 * std::numbers::pi), Window::timeDerivative(kind)));
    std::vector<double> t = Window::ramped(w, double(length), timeUnit);
    return Windows{kind, shared(std::move(w)), shared(std::move(d)), shared(std::move(t)),
                   kind.kind == Window::Kind::Hann};
}

Spectra spectraOf(const double *samples, int64_t length, const Windows &windows, const FFTHandle &fft) {
    Spectra s;
    if (windows.frequencyDomain) {
        std::vector<double> x = transformed(samples, length, std::nullopt, fft);
        s.H = FrequencyDomainWindows::apply(x, FrequencyDomainWindow::PostHann);
        s.D = FrequencyDomainWindows::apply(x, FrequencyDomainWindow::PostHannDerivative);
    } else {
        s.H = transformed(samples, length, windows.W, fft);
        s.D = transformed(samples, length, windows.D, fft);
    }
    s.T = transformed(samples, length, windows.T, fft);
    return s;
}

std::vector<ReassignedPoint> framePoints(const std::vector<double> &H, const std::vector<double> &D,
                                         const std::vector<double> &T, RealTime frameTime, double rate) {
    using foundation::SharedVector;
    SharedVector<double> h = foundation::share(H);
    SharedVector<double> qd = foundation::ComplexVector::divide(foundation::share(D), h);
    SharedVector<double> qt = foundation::ComplexVector::divide(foundation::share(T), h);
    SharedVector<double> m = foundation::ComplexVector::magnitudes(h);
    const int64_t n = static_cast<int64_t>(m->size());
    std::vector<ReassignedPoint> points;
    points.reserve(static_cast<size_t>(n));
    const double maxOffset = double(fftSize);
    for (int64_t k = 0; k < n; ++k) {
        const double magnitude = (*m)[size_t(k)];
        const double dImag = (*qd)[size_t(2 * k + 1)];
        const double tReal = (*qt)[size_t(2 * k)];
        const double offset = tReal * timeUnit;  // samples
        if (!(magnitude >= 1e-10) || !std::isfinite(dImag) || !std::isfinite(tReal) || std::abs(offset) > maxOffset) {
            points.push_back(onBin(k, frameTime, rate, magnitude));
            continue;
        }
        double frequency = (double(k) - dImag) * rate / double(fftSize);
        RealTime time = frameTime + RealTime::fromSeconds(offset / rate);
        points.push_back(ReassignedPoint{frequency, time, magnitude});
    }
    return points;
}

std::vector<ComponentSummary> components(const std::vector<ReassignedPoint> &points, double rate) {
    std::vector<ComponentSummary> out;
    out.reserve(points.size());
    const double nyquist = rate / 2.0;
    for (const ReassignedPoint &p : points) out.push_back(ComponentSummary{p.frequency / nyquist, p.time.ticks(), p.magnitude});
    return out;
}

int64_t positionLimit(double rate) { return RealTime::fromFrames(rate, hop).ticks() / 5; }

ColumnCleanUp combined(double rate) {
    const summary::MergeRule rule = summary::MergeRule::mean(positionLimit(rate));
    return [rule](std::vector<ComponentSummary> &&c) {
        return summary::combine({{summary::ComponentOrder::Unordered, std::move(c)}}, columnHeight, rule).components;
    };
}

FrameStage stage(const streams::RandomAccess &source, RealTime origin) {
    return FrameStage::of(source, 0, hop, FrameTransform{fftSize, nullptr, FFTHandle::create(fftSize)}, origin);
}

std::unique_ptr<ComponentStream> stream(const streams::RandomAccess &source, const Window &kind, ColumnCleanUp cleanUp,
                                        RealTime origin) {
    Windows windows = windowsFor(kind);
    FrameStage s = stage(source, origin);
    FFTHandle fft = s.transform.fft;
    const double rate = s.rate();
    return std::make_unique<FrameStream<ComponentMatrix>>(
        s, ChannelHandling::Mixed, fftSize / 2,
        [windows, fft, rate, cleanUp](const Frame &frame, RealTime frameTime) {
            Spectra spectra = spectraOf(frame.channels.front(), frame.length, windows, fft);
            std::vector<ReassignedPoint> points = framePoints(spectra.H, spectra.D, spectra.T, frameTime, rate);
            return componentColumn(cleanUp(components(points, rate)));
        });
}

streams::ColumnInstance<ComponentSummary> columns(const streams::RandomAccess &source, int64_t id, RealTime origin,
                                                 const streams::ClockFn &clock) {
    std::unique_ptr<ComponentStream> s =
        stream(source, Window::gaussian(Window::unitEnergyGaussianAmplitude()), combined(source.rate), origin);
    const RealTime start = s->startTime();
    streams::BasicColumnsSpec<ComponentSummary> spec;
    spec.id = id;
    spec.height = columnHeight;
    spec.placeholder = std::vector<ComponentSummary>(size_t(columnHeight));
    spec.clock = clock;
    auto instance = std::make_shared<streams::ColumnarOf<ComponentSummary>>(
        streams::columnParamsOf<ComponentSummary>(spec), std::move(s), streams::inMemoryColumnsOf<ComponentSummary>());
    const double columnRate = source.rate / static_cast<double>(hop);
    return {instance, streams::sourceOf<ComponentSummary>(instance, start, columnRate, columnHeight)};
}

}  // namespace ReassigningSpectrogram

}  // namespace spectral
