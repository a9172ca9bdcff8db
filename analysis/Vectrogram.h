// The vectrogram: reassigned spectral points at a few selected bins of every
// 2048-sample frame (hop 256, frame j centred on sample 256 j), linked from
// frame to frame so that linked points form trails.
//
// Per frame: X, the unwindowed spectrum, and XT, the spectrum under the
// time-ramped Hann window T, both / sqrt(2048); H and D, the spectra under
// the Hann window and its derivative, from X; m' = normalise(|H|). Bins are
// chosen band by band: each band's bin segment snapped to the local minima of
// m', the peaks of half width w inside it; at most 35, the strongest when
// there are more. A chosen bin k becomes a point of frequency
// (k - Im(D/H)[k]) R / 2048 and time frameTime + Re(XT/H)[k] 1024 / R s.
// A point links to the previous frame's point at its own bin, else to the
// first of bins k-1, k+1, ..., k+4, k-5 whose point lies within a semitone.
//
//   auto v = Vectrogram::create(source, 12000.0, Rounding::Floor, id, tempDir);
//   auto r = v.columns->read(0, RenderMode::withBudget(ns), std::nullopt);
//   std::vector<Vectrogram::Trail> trails = Vectrogram::assembleTrails(r.data);
//
// A drawing of many sets assembles them set by set (TrailAssembly), so that
// it holds the open trails and not every set at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/VectrogramPoints.h"
#include "foundation/Real.h"
#include "foundation/Simd.h"
#include "foundation/RealTime.h"
#include "spectral/FFT.h"
#include "storage/OpenDescriptors.h"
#include "streams/ColumnarRandomAccess.h"
#include "streams/RandomAccess.h"

namespace analysis::Vectrogram {

using foundation::RealTime;

inline constexpr const char *name = "Vectrogram.new";
inline constexpr int64_t fftSize = 2048;
inline constexpr int64_t bins = fftSize / 2 + 1;
inline constexpr int64_t hop = 256;
inline constexpr double timeUnit = 1024.0;
// The frequency range the pane shows and tracks (semitones 31 and 115).
inline constexpr double lowestHz = 48.999;
inline constexpr double highestHz = 6271.93;
// The upper frequency the wiring passes in.
inline constexpr double wiringTopHz = 12000.0;

// A band's bins: peaks of half width `halfWidth` in start .. start + length - 1.
struct Segment {
    int64_t start = 0;
    int64_t halfWidth = 0;
    int64_t length = 0;
    friend bool operator==(const Segment &, const Segment &) = default;
};

// max(4800, min(R / 2, F)).
double upperFrequency(double rate, double top);
// The three bands' segments, ends rounded by `rounding` and clamped to the
// spectrum's bins 0 .. 1024.
std::vector<Segment> segments(double rate, double top, foundation::Rounding rounding);

// The bins chosen from m' within the segments, in the order they are taken;
// the segments' ends snap to the nearest local minimum (left neighbour
// strictly greater, right one greater or equal, a missing neighbour passing;
// at equal distance the higher one). A NaN raises UnorderedFailure.
std::vector<int64_t> selectBins(const std::vector<double> &m, const std::vector<Segment> &segments);
// The same with the kernels at `level` (foundation/Simd.h); a level above the
// process's raises Fail.
std::vector<int64_t> selectBins(foundation::simd::Level level, const std::vector<double> &m,
                                const std::vector<Segment> &segments);

// The peaks of half width s.halfWidth in s.start .. s.start + s.length - 1
// (within m) by the peak test's form at `level` (foundation/Simd.h; selectBins
// runs the process's level), in bin order: above every bin within the half
// width to the left and no lower than every bin within it to the right, bins
// outside the segment passing. A level above the process's raises Fail.
std::vector<int64_t> peaks(foundation::simd::Level level, const std::vector<double> &m, const Segment &s);

// What every frame is analysed with.
struct Stage {
    double rate = 0.0;
    std::vector<Segment> segments;
    spectral::FFTHandle fft;
    spectral::WindowVector ramp;  // T
    uint8_t normaliseMode = 0;
};
Stage stage(double rate, double top, foundation::Rounding rounding);

// The working arrays of a frame's points, kept from one frame to the next so
// that a frame allocates nothing but its points. Nothing in them outlives a
// call.
struct FrameScratch {
    std::vector<double> frame, x, xt, h, m, normalised, values;
    std::vector<int64_t> chosen;
};

// The unlinked points of one frame (padded or cut to 2048 samples).
PeakSet framePoints(const double *samples, int64_t length, RealTime frameTime, const Stage &stage);
PeakSet framePoints(const double *samples, int64_t length, RealTime frameTime, const Stage &stage,
                    FrameScratch &scratch);
// The points of `current` linked to those of `previous`.
PeakSet link(const PeakSet &current, const PeakSet &previous);

using PointStream = streams::BasicBlockStream<PeakSet>;
// The stream of linked peak sets over a mono source.
std::unique_ptr<PointStream> pointStream(const streams::RandomAccess &source, const Stage &stage,
                                         RealTime origin = RealTime());

using Columns = streams::ColumnarRandomAccess<PeakSet, PeakSet, std::vector<PeakSet>>;

// A region's vectrogram: its peak sets in a column store of the temporary
// folder (PeakSetColumns.h), one column per frame.
struct Analysis {
    std::shared_ptr<Columns> columns;
    double sourceRate = 0.0;
    double columnRate = 0.0;  // frames a second
    RealTime origin;
};
// Fails as the mono 24 kHz precondition does for another source.
// The store's file is made in tempDir (under /tmp without a folder) at once.
Analysis create(const streams::RandomAccess &source, double top, foundation::Rounding rounding, int64_t id,
                foundation::ClockFn clock, const storage::TempFolder &tempDir = storage::TempFolder());

// A chain of linked points, newest first, with its largest magnitude.
struct Trail {
    double peakMagnitude = 0.0;
    std::vector<Point> points;
};
// The trails of consecutive peak sets: those that end later first, then by
// bin.
std::vector<Trail> assembleTrails(const std::vector<PeakSet> &sets);

// The same, one set at a time: each set added closes the open trails it does
// not continue, handed back as one group in bin order. assembleTrails is the
// groups of every set and then of close(), the last group first.
class TrailAssembly {
public:
    std::vector<Trail> add(const PeakSet &set);
    // Closes the trails still open.
    std::vector<Trail> close();

private:
    std::map<int64_t, Trail> open_;  // by the bin of their newest point
};

}  // namespace analysis::Vectrogram
