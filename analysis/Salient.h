// Salient moments of a recording: instants where something musically
// prominent begins, each with a salience in (0, 1] that says over how long a
// stretch of time it is the largest value of the detection function.
//
// The detection function (complex domain: each bin's magnitude and phase
// predicted from the two frames before, the distances between prediction and
// observation summed) is computed from the mono 24 kHz analysis source in
// budgeted steps; once it is complete the moments are extracted from it in
// budgeted steps too.
//
//   SalientWork w;                        // not started
//   w = performSalientMomentWork(id, source, w, 40, clock);   // until Extracted
#pragma once

#include "analysis/WorkStatus.h"
#include "foundation/MedianFilter.h"
#include "foundation/RealTime.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStage.h"
#include "streams/RandomAccess.h"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace analysis {

using foundation::RealTime;

struct SalientMoment {
    RealTime time;
    double salience = 0.0;
    friend bool operator==(const SalientMoment &, const SalientMoment &) = default;
};

namespace Salient {

inline constexpr int64_t fftSize = 1024;
inline constexpr int64_t hop = 512;
inline constexpr double analysisRate = 24000.0;
inline constexpr double detectionRate = analysisRate / double(hop);  // 46.875 values a second
// Detection values computed per budgeted block (8192 frames of the source),
// so that a step ends close to its budget: a block of 256 values (5.5 s of
// audio, decoded and resampled on the way) held the loop some 25 ms past it.
inline constexpr int64_t valuesPerBlock = 8192 / hop;
// Units of extraction work per budgeted block (a unit is one value of one
// pass, or one move of the nearest-greater-value scans), well under a
// millisecond: the clock is read after each block.
inline constexpr int64_t extractionUnitsPerBlock = 8192;

// The detection function over a mono 24 kHz source, as a random access of one
// row at 46.875 values a second. Value k comes from the frame of 1024 samples
// centred on sample 512k (Hann window, halves swapped before the transform).
// Values are computed in frame order and kept, so reading a range again does
// not recompute it.
class DetectionFunction {
public:
    // Checks that the source is mono at 24 kHz (the precondition failure
    // names "Salient.new").
    explicit DetectionFunction(streams::RandomAccess source);

    streams::RandomAccess randomAccess(const std::shared_ptr<DetectionFunction> &self) const;
    // Values start .. start + count - 1, computing what is still missing; fewer at the end.
    std::vector<double> values(int64_t start, int64_t count);
    // Every value computed so far, shared (no copy); nothing is added once
    // the frames have ended.
    std::shared_ptr<const std::vector<double>> computedValues() const { return computed_; }

private:
    // Computes the next value; false when the frames have ended.
    bool computeNext();

    spectral::FrameStage stage_;
    spectral::FrameBuffer frames_;
    spectral::InterleavedFrames transform_;
    std::vector<double> spectrum_;
    // Frames t - 1 and t - 2: each bin's magnitude, and its phase as a unit
    // phasor (re, im interleaved; 1 + 0i for a bin of zero magnitude).
    std::vector<double> magnitudes_[2], phasors_[2];
    std::shared_ptr<std::vector<double>> computed_ = std::make_shared<std::vector<double>>();
    bool ended_ = false;
};

// The extraction of the moments from a whole detection function, resumable:
// its passes (smoothing, the nearest greater smoothed value on the right and
// on the left, the running median, the threshold, the peaks) run a block of
// extractionUnitsPerBlock units at a time, carrying on where the last block
// stopped, so that the moments are the same however the work is cut.
class Extraction {
public:
    Extraction(std::shared_ptr<const std::vector<double>> df, double rate);
    // Works in blocks (at least one), reading the clock after each, until it
    // reads at or past the deadline or the moments are complete; the moments
    // (in ascending time) once complete.
    std::optional<std::vector<SalientMoment>> advance(int64_t deadline, const foundation::ClockFn &clock);
    // Units done so far and in all.
    int64_t unitsDone() const { return done_; }
    int64_t unitsInAll() const { return total_; }

private:
    enum class Pass { Smooth, Right, Left, Median, Threshold, Peaks, Done };
    // Up to `units` units of the current pass; the units used. Moves to the
    // next pass once the current one has ended.
    int64_t run(int64_t units);
    int64_t smooth(int64_t units);
    int64_t right(int64_t units);
    int64_t left(int64_t units);
    int64_t median(int64_t units);
    int64_t threshold(int64_t units);
    int64_t peaks(int64_t units);
    void next();

    std::shared_ptr<const std::vector<double>> df_;
    double rate_;
    int64_t n_, total_, done_ = 0;
    Pass pass_ = Pass::Smooth;
    int64_t at_ = 0;  // the next value of the current pass (the scan to the left counts down)
    std::vector<double> s_, median_, t_;
    std::vector<int64_t> right_, left_, pending_;
    foundation::MedianFilter::Stepper medianStepper_;
    std::vector<SalientMoment> moments_;
};

// The moments of a whole detection function at `rate` values a second, in
// ascending time, in one go.
std::vector<SalientMoment> extractSalientMoments(const std::vector<double> &df, double rate);

}  // namespace Salient

// The salient-moment work of one recording.
struct SalientNotStarted {};
struct SalientReading {
    int64_t position = 0;  // values computed so far
    std::shared_ptr<Salient::DetectionFunction> source;
};
struct SalientExtracting {
    std::shared_ptr<Salient::Extraction> extraction;
};
struct SalientExtracted {
    std::vector<SalientMoment> moments;
};
using SalientWork = std::variant<SalientNotStarted, SalientReading, SalientExtracting, SalientExtracted>;

// The status of a work state: not started, working, or complete once extracted.
WorkStatus salientStatus(const SalientWork &work);

// One transition of the work: NotStarted -> Reading {0}; Reading -> Reading
// (more values, within workMillis) or, at the end of the function,
// Extracting, which goes on within what is left of workMillis; Extracting ->
// Extracting (more of the extraction, within workMillis) or Extracted. A
// failure to start leaves the caller's state as it was.
SalientWork performSalientMomentWork(int64_t recordingId, const streams::RandomAccess &source, const SalientWork &work,
                                     int64_t workMillis, const foundation::ClockFn &clock);

}  // namespace analysis
