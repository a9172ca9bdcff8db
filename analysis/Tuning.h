// Tuning: a recording's constant-Q analysis (four octaves from 440 x 2^-2.75
// Hz, 120 bins an octave) folded into a 120-entry histogram over one octave,
// each entry a tenth of an equal-tempered semitone; from one histogram an
// apparent tuning frequency, from two the difference in semitones between
// two recordings (the circular shift that best matches them).
//
// The analysis is read as a held stream: each row holds every octave's latest
// column, lowest octave first, as interleaved complex values (480 bins).
#pragma once

#include "analysis/WorkStatus.h"
#include "streams/RandomAccess.h"

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace constantq {
class KernelCache;
}
#include <vector>

namespace analysis {

namespace Tuning {
inline constexpr int64_t binsPerOctave = 120;
inline constexpr int64_t octaves = 4;
inline constexpr double referenceA = 440.0;
}  // namespace Tuning

// The rows of a held constant-Q analysis, one per step; nothing at the end.
class HeldRows {
public:
    virtual ~HeldRows() = default;
    // Sets the analysis up in steps that end once the clock reaches the
    // deadline; true when rows can be read (at once for rows without set-up).
    virtual bool prepare(int64_t /*deadline*/, const foundation::ClockFn & /*clock*/) { return true; }
    // The next row: 2 x octaves x binsPerOctave reals (re, im per bin).
    virtual std::optional<std::vector<double>> step() = 0;
};

// Makes the tuning analysis of a mono 24 kHz source.
using HeldRowsFactory = std::function<std::shared_ptr<HeldRows>(const streams::RandomAccess &source)>;

// The tuning analysis itself: the held constant-Q stream of the source (120
// bins an octave, atom hop factor 0.5, Blackman-Harris kernel, 440 x 2^-2.75
// to 440 x 2^1.25 Hz). Its kernel takes a few hundred milliseconds to build:
// `prepare` builds it a few bins at a time (once per cache: the server's is
// in its context) and then sets the stream up.
std::shared_ptr<HeldRows> constantQTuningRows(const streams::RandomAccess &source,
                                              std::shared_ptr<constantq::KernelCache> kernels);

// The running histogram of one recording: reads rows within a budget, adds
// each row's octave fold to the total, and normalises the total to a sum of
// 1 once the rows have ended. Bin k of an octave goes into entry (k + 1) mod
// 120, the entry of its pitch above 440 x 2^-2.75 Hz.
class TuningAccumulation {
public:
    explicit TuningAccumulation(std::shared_ptr<HeldRows> rows);
    // Prepares the rows, then reads until workMillis have passed or the rows
    // end; the normalised histogram once they have ended.
    std::optional<std::vector<double>> advance(int64_t workMillis, const foundation::ClockFn &clock);
    int64_t rowsRead() const { return rowsRead_; }

private:
    std::shared_ptr<HeldRows> rows_;
    std::vector<double> total_;
    int64_t rowsRead_ = 0;
    std::optional<std::vector<double>> histogram_;
};

struct TuningEstimate {
    double firstTuningFrequency = 0.0;
    double otherTuningFrequency = 0.0;
    double differenceSemis = 0.0;
};

namespace TuningDifference {
// The apparent tuning frequency of a histogram: its semitone fold's peak,
// interpolated and wrapped into [-bps/2, bps/2) of the equal-tempered grid of
// A440. An empty histogram raises SubscriptFailure.
double estimateFrequency(const std::vector<double> &histogram);
// The rotation of `other` (at most 60 bins either way) most similar to
// `reference`, as a difference in semitones from firstTuningFrequency.
TuningEstimate compareHistograms(const std::vector<double> &reference, const std::vector<double> &other,
                                 double firstTuningFrequency);
}  // namespace TuningDifference

// f x 2^(d/12), through MIDI pitches.
double tuningFrequencyForDifference(double differenceSemis, double referenceFrequency);

// The tuning work of one recording.
struct TuningNotStarted {};
struct TuningAccumulating {
    std::shared_ptr<TuningAccumulation> cursor;
    std::optional<std::vector<double>> histogram;
};
struct TuningEstimated {
    double frequency = 0.0;
};
using TuningWork = std::variant<TuningNotStarted, TuningAccumulating, TuningEstimated>;

WorkStatus tuningStatus(const TuningWork &work);

// One transition: NotStarted -> Accumulating (analysis made); Accumulating
// reads within workMillis until it has its histogram; then Estimated.
TuningWork performTuningWork(int64_t recordingId, const streams::RandomAccess &source, const TuningWork &work,
                             int64_t workMillis, const HeldRowsFactory &makeRows,
                             const foundation::ClockFn &clock);

}  // namespace analysis
