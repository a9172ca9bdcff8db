/*
 * Turns a recording into a tuning estimate in resumable steps. performTuningWork moves a
 * TuningWork value from not started to accumulating to estimated. The first call only creates the
 * row source, and later calls let TuningAccumulation read constant-Q rows within a time budget,
 * folding each octave's magnitudes into a 120-entry histogram. A final call turns the finished
 * histogram into a frequency. The constant-Q rows build their kernel in slices across prepare
 * calls before streaming, and compareHistograms and tuningFrequencyForDifference relate two
 * recordings' histograms and frequencies.
 */
#include "analysis/Tuning.h"

#include "analysis/SourceStream.h"
#include "constantq/CQStreams.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Vector.h"

#include <cmath>

namespace analysis {

namespace Log = foundation::Log;
namespace Format = foundation::Format;
using foundation::LogArgs;
using foundation::LogCategory;

namespace {

constexpr double pi = 3.141592653589793;
// Keeps the logarithms finite where a histogram entry is 0.
constexpr double epsilon = 1e-16;
// At ten entries per semitone, 60 entries are 6 semitones either way.
constexpr int64_t largestRotation = 60;

std::string entriesText(const std::vector<double> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + Format::real(v[i]);
    return s;
}

}  // namespace

namespace {

class ConstantQHeldRows : public HeldRows {
public:
    ConstantQHeldRows(streams::RandomAccess source, std::shared_ptr<constantq::KernelCache> kernels)
        : source_(std::move(source)), kernel_(constantq::tuningKernelBuild(source_.rate, std::move(kernels))) {}

    bool prepare(int64_t deadline, const foundation::ClockFn &clock) override {
        // The kernel is built only until the deadline; the rows are set up in the call that
        // finishes it, and no building happens after that.
        if (!rows_ && kernel_.advance(deadline, clock)) setUp();
        return rows_ != nullptr;
    }

    std::optional<std::vector<double>> step() override {
        if (!rows_) setUp();  // unprepared rows are set up at once
        return rows_->step();
    }

private:
    // Each set-up reads the source from its start through a new SourceStream.
    void setUp() { rows_ = constantq::makeTuningRows(std::make_unique<SourceStream>(source_), kernel_.cache()); }

    streams::RandomAccess source_;
    constantq::CQKernelBuild kernel_;
    std::unique_ptr<constantq::HeldCQRows> rows_;
};

}  // namespace

std::shared_ptr<HeldRows> constantQTuningRows(const streams::RandomAccess &source,
                                              std::shared_ptr<constantq::KernelCache> kernels) {
    return std::make_shared<ConstantQHeldRows>(source, std::move(kernels));
}

TuningAccumulation::TuningAccumulation(std::shared_ptr<HeldRows> rows)
    : rows_(std::move(rows)), total_(Tuning::binsPerOctave, 0.0) {}

std::optional<std::vector<double>> TuningAccumulation::advance(int64_t workMillis, const foundation::ClockFn &clock) {
    // Once the histogram exists, later calls return it without reading.
    if (histogram_) return histogram_;
    constexpr int64_t bpo = Tuning::binsPerOctave;
    const int64_t began = clock();
    // The clock counts nanoseconds here; prepare and reading share the one budget.
    const int64_t budget = foundation::Checked::mul(workMillis, foundation::Clock::nanosPerMilli);
    // Not ready yet: the kernel continues building on the next call.
    if (!rows_->prepare(foundation::Checked::add(began, budget), clock)) return std::nullopt;
    for (;;) {
        const std::optional<std::vector<double>> row = rows_->step();
        if (!row) {
            histogram_ = foundation::RealVector::normalise(total_, 1);
            return histogram_;
        }
        const auto values = static_cast<int64_t>(row->size()) / 2;
        for (int64_t k = 0; k < bpo; ++k) {
            double fold = 0.0;
            // Example: with 480 bins (960 reals), bin k sums the magnitudes of bins k, k + 120, k
            // + 240 and k + 360, one per octave.
            for (int64_t j = 0; j * bpo + k < values; ++j) {
                const double re = (*row)[2 * (j * bpo + k)], im = (*row)[2 * (j * bpo + k) + 1];
                fold += std::sqrt(re * re + im * im);
            }
            // Bin 119 goes to entry 0, and bin 0 to entry 1.
            total_[(k + 1) % bpo] += fold;
        }
        ++rowsRead_;
        // The budget is checked after each row, so once prepared a call reads at least one row and
        // overruns by at most one.
        if (clock() - began >= budget) return std::nullopt;
    }
}

namespace TuningDifference {

double estimateFrequency(const std::vector<double> &h) {
    const auto n = static_cast<int64_t>(h.size());
    Log::info(LogCategory::TuningDifference, "Histogram (bpo = %1): %2",
              [&] { return LogArgs{Format::integer(n), entriesText(h)}; });
    // The 120-entry histogram gives bps = 10; fewer than 12 entries give bps = 0 and the failure
    // below.
    const int64_t bps = n / 12;
    std::vector<double> g(bps, 0.0);
    for (int64_t k = 0; k < bps; ++k)
        for (int64_t j = 0; j * bps + k < n; ++j) g[k] += h[j * bps + k];
    Log::info(LogCategory::TuningDifference, "Histogram of histogram (bps = %1): %2",
              [&] { return LogArgs{Format::integer(bps), entriesText(g)}; });
    if (g.empty()) throw foundation::SubscriptFailure();
    int64_t i = 0;
    for (int64_t k = 1; k < bps; ++k)
        if (g[k] > g[i]) i = k;
    std::vector<double> e(bps + 2);
    // e is g padded circularly by one entry on each side, so e[i], e[i + 1] and e[i + 2] are the
    // peak's left neighbour, the peak and its right neighbour, wrapping at both ends.
    for (int64_t k = 0; k < bps + 2; ++k) e[k] = g[((k - 1) % bps + bps) % bps];
    double p = double(i);
    // Since ties go to the lowest bin, the right neighbour never exceeds the peak, and the left
    // one is lower except when i = 0 and the wrapped left neighbour equals it; then the whole-bin
    // position stands.
    if (e[i] < e[i + 1] && !(e[i + 2] > e[i + 1])) {
        const double a = e[i], y = e[i + 1], b = e[i + 2];
        const double d = a - 2.0 * y + b;
        // Parabolic vertex: a = 2, y = 4, b = 3 give d = -3 and offset = 0.5 x (-1) / -3 ≈ 0.167,
        // so p = i + 0.167; a straight-line triple keeps p = i.
        const double offset = d == 0.0 ? 0.0 : 0.5 * (a - b) / d;
        p = (double(i + 1) + offset) - 1.0;
    }
    // A peak in the upper half of the semitone is a flat tuning of the next
    // note: bring it into [-bps/2, bps/2).
    const double half = double(bps) / 2.0;
    // Example with bps 10: p = 7.3 becomes -2.7.
    if (p >= half) {
        const double wrapped = p - double(bps);
        Log::info(LogCategory::TuningDifference, "Peak position %1 wrapped to %2",
                  [&] { return LogArgs{Format::real(p), Format::real(wrapped)}; });
        p = wrapped;
    }
    // The +69 and -69 cancel, so f = 440 x 2^(p / bps / 12); p = -2.7 of 10 is -0.27 semitone,
    // about 433.2 Hz.
    const double f = Tuning::referenceA * std::pow(2.0, ((p / double(bps) + 69.0) - 69.0) / 12.0);
    Log::info(LogCategory::TuningDifference, "Peak bin %1 interpolated to %2 yields apparent tuning frequency %3 Hz",
              [&] { return LogArgs{Format::integer(i), Format::real(p), Format::real(f)}; });
    return f;
}

TuningEstimate compareHistograms(const std::vector<double> &r, const std::vector<double> &o,
                                 double firstTuningFrequency) {
    const auto n = static_cast<int64_t>(r.size());
    if (static_cast<int64_t>(o.size()) != n || n == 0) throw foundation::SubscriptFailure();
    // Hann weights of 241 points indexed by rotation + 120: 1 at rotation 0, falling to 0.5 at
    // ±60, so small shifts are favoured.
    std::vector<double> weights(2 * 2 * largestRotation + 1);
    for (size_t k = 0; k < weights.size(); ++k)
        weights[k] = 0.5 - 0.5 * std::cos(2.0 * pi * double(k) / double(weights.size() - 1));
    int64_t best = 0;
    double bestSimilarity = 0.0;
    for (int64_t rot = -largestRotation; rot <= largestRotation; ++rot) {
        std::vector<double> q(n);
        // q[k] = o[(k + rot) mod n], the other histogram rotated by rot.
        for (int64_t k = 0; k < n; ++k) q[k] = o[((k + rot + n) % n + n) % n];
        double d = 0.0;
        // The two sums make a relative-entropy distance taken in both directions, in log10;
        // identical histograms give 0, and their similarity equals the weight.
        for (int64_t k = 0; k < n; ++k) d += r[k] * std::log10((r[k] + epsilon) / (q[k] + epsilon));
        for (int64_t k = 0; k < n; ++k) d += q[k] * std::log10((q[k] + epsilon) / (r[k] + epsilon));
        const double similarity = (1.0 - d) * weights[rot + 2 * largestRotation];
        // Strict comparison starting from 0: ties keep the lowest rotation, and if no similarity
        // is positive the rotation stays 0.
        if (similarity > bestSimilarity) {
            best = rot;
            bestSimilarity = similarity;
        }
    }
    Log::info(LogCategory::TuningDifference, "Best rotation = %1 with similarity = %2",
              [&] { return LogArgs{Format::integer(best), Format::real(bestSimilarity)}; });
    TuningEstimate e;
    e.firstTuningFrequency = firstTuningFrequency;
    // A rotation counts as a tenth of a semitone whatever the histograms' length: rotation -7
    // gives -0.7.
    e.differenceSemis = double(best) / 10.0;
    e.otherTuningFrequency = firstTuningFrequency * std::pow(2.0, ((e.differenceSemis + 69.0) - 69.0) / 12.0);
    Log::info(LogCategory::TuningDifference,
              "Result is firstTuningFrequency = %1, otherTuningFrequency = %2, differenceSemis = %3", [&] {
                  return LogArgs{Format::real(e.firstTuningFrequency), Format::real(e.otherTuningFrequency),
                                 Format::real(e.differenceSemis)};
              });
    return e;
}

}  // namespace TuningDifference

double tuningFrequencyForDifference(double d, double f) {
    // The round trip through MIDI pitch gives f x 2^(d / 12): d = 1 and f = 440 give about 466.16
    // Hz.
    const double pitch = d + 69.0 + 12.0 * (std::log(f / Tuning::referenceA) / std::log(2.0));
    const double effective = Tuning::referenceA * std::pow(2.0, (pitch - 69.0) / 12.0);
    Log::info(LogCategory::TuningDifference,
              "tuningFrequencyForDifference: difference in semis %1 from reference tuning frequency %2 yields "
              "effective tuning frequency %3",
              [&] { return LogArgs{Format::real(d), Format::real(f), Format::real(effective)}; });
    return effective;
}

WorkStatus tuningStatus(const TuningWork &work) {
    if (std::holds_alternative<TuningNotStarted>(work)) return WorkStatus::notStarted();
    if (std::holds_alternative<TuningAccumulating>(work)) return WorkStatus::working();
    return WorkStatus::complete();
}

TuningWork performTuningWork(int64_t recordingId, const streams::RandomAccess &source, const TuningWork &work,
                             int64_t workMillis, const HeldRowsFactory &makeRows, const foundation::ClockFn &clock) {
    Log::info(LogCategory::Idle, "performTuningWorkForRecording: extracting tuning moments for %1",
              [&] { return LogArgs{Format::integer(recordingId)}; });
    // This call only creates the analysis; no rows are read until the next one.
    if (std::holds_alternative<TuningNotStarted>(work))
        return TuningAccumulating{std::make_shared<TuningAccumulation>(makeRows(source)), std::nullopt};
    if (std::holds_alternative<TuningEstimated>(work)) return work;
    const auto &acc = std::get<TuningAccumulating>(work);
    // The same accumulation is kept, so progress carries across calls; the work stays accumulating
    // even when the histogram arrives, and the next call estimates.
    if (!acc.histogram) return TuningAccumulating{acc.cursor, acc.cursor->advance(workMillis, clock)};
    const double f = TuningDifference::estimateFrequency(*acc.histogram);
    Log::info(LogCategory::Idle, "performTuningWorkForRecording: have frequency %1 Hz",
              [&] { return LogArgs{Format::real(f)}; });
    return TuningEstimated{f};
}

}  // namespace analysis
