// The reassigning spectrogram: for every 2048-point frame of the mono
// analysis source, one point per bin (1025) whose frequency and time are
// moved to the centre of gravity of the energy the bin sees, from the
// spectra of the frame under the analysis window W (H), its time derivative
// D and its time ramp T:
//
//   frequency = (k - Im(D/H)[k]) R / 2048,   time = frameTime + Re(T/H)[k] * 128 / R s
//
// A bin keeps its own frequency k R / 2048 and the frame's time when its
// magnitude |H[k]| is below 1e-10, when a quotient is not finite, or when
// its time offset exceeds 2048 samples.
//
// The stream: frames from source frame 0 (no leading zeros) every 512
// frames, the frame's time being that of its sample 1024; each frame's 1025
// points become components {value f / (R/2), position time in ticks, weight
// magnitude}, cleaned up into a column of 80 by the column clean-up (the
// component merge of the summary towers, with the mean rule and a position
// limit of a fifth of a hop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/ComponentSummary.h"
#include "foundation/RealTime.h"
#include "spectral/FFT.h"
#include "spectral/FrameStage.h"
#include "spectral/Stereogram.h"
#include "streams/Columns.h"
#include "streams/RandomAccess.h"

namespace spectral {

struct ReassignedPoint {
    double frequency = 0.0;  // Hz
    RealTime time;
    double magnitude = 0.0;
};

// How a window is applied to an already transformed frame.
enum class FrequencyDomainWindow { PostHann, PostHannDerivative };

namespace FrequencyDomainWindows {
// A new interleaved spectrum: `spectrum` (bins 0 .. N/2) under the Hann
// window or under its time derivative (times N / 2 pi).
std::vector<double> apply(const std::vector<double> &spectrum, FrequencyDomainWindow window);
// The same into `out`, resized to the spectrum's length.
void applyInto(const std::vector<double> &spectrum, FrequencyDomainWindow window, std::vector<double> &out);
}  // namespace FrequencyDomainWindows

namespace ReassigningSpectrogram {

inline constexpr int64_t fftSize = 2048;
inline constexpr int64_t bins = fftSize / 2 + 1;
inline constexpr double timeUnit = 128.0;
inline constexpr int64_t hop = 512;
inline constexpr int64_t columnHeight = 80;

// The window set of a kind: W symmetric, D the scaled time derivative
// (N / 2 pi per sample), T the ramp of W with time unit 128. For Hann, H and
// D come from one unwindowed transform through the frequency-domain kernels.
struct Windows {
    Window kind;
    WindowVector W, D, T;
    bool frequencyDomain = false;  // Hann: H and D from the plain transform
};
Windows windowsFor(const Window &kind, int64_t length = fftSize);

// The spectra (N + 2 interleaved values each) of one frame under W, D and T.
struct Spectra {
    std::vector<double> H, D, T;
};
Spectra spectraOf(const double *samples, int64_t length, const Windows &windows, const FFTHandle &fft);

// The 1025 points of one frame. Spectra of unequal or odd lengths fail as
// ComplexVector::divide does; a time outside the RealTime range raises
// RTOverflowFailure.
std::vector<ReassignedPoint> framePoints(const std::vector<double> &H, const std::vector<double> &D,
                                         const std::vector<double> &T, RealTime frameTime, double rate);

// The points of one frame as one unordered set of components.
std::vector<ComponentSummary> components(const std::vector<ReassignedPoint> &points, double rate);

// Turns a frame's unordered components into the stored column.
using ColumnCleanUp = std::function<std::vector<ComponentSummary>(std::vector<ComponentSummary> &&)>;

// The position limit of the clean-up: a fifth of a hop, in ticks.
int64_t positionLimit(double rate);

// The clean-up of the system: the frame's components as one unordered set,
// combined into `columnHeight` components strongest first, close ones
// (values within the merge tolerance, positions within positionLimit(rate))
// merged under the mean rule.
ColumnCleanUp combined(double rate);

// The stage: a fresh 2048-point FFT object, first frame 0, hop 512.
FrameStage stage(const streams::RandomAccess &source, RealTime origin = RealTime());

// The stream of component columns over the mono analysis source.
std::unique_ptr<ComponentStream> stream(const streams::RandomAccess &source, const Window &kind,
                                        ColumnCleanUp cleanUp, RealTime origin = RealTime());

// The columns of the system's stream (Gaussian window, combined clean-up)
// kept in memory: the base source of the reassigning tower, one column of
// `columnHeight` components per hop, column 0 at the first frame's time.
// Once they end they go to `released` to be freed in slices (none: at once).
streams::ColumnInstance<ComponentSummary> columns(const streams::RandomAccess &source, int64_t id,
                                                  const foundation::ClockFn &clock, RealTime origin = RealTime(),
                                                  std::weak_ptr<foundation::ReleasedWork> released = {});

}  // namespace ReassigningSpectrogram

}  // namespace spectral
