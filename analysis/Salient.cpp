/*
 * Computes a complex-domain detection function from a mono 24 kHz source and extracts salient
 * moments from it, both resumable within a time budget. DetectionFunction frames the source,
 * transforms each frame, and keeps the magnitudes and phasors of the two frames before it to score
 * how far each new frame departs from its prediction; it caches every value. Extraction runs six
 * passes over the finished function in a fixed order, each spending part of a unit budget and
 * resuming at at_. performSalientMomentWork moves the SalientWork variant from NotStarted through
 * Reading and Extracting to Extracted, one transition per call.
 */
#include "analysis/Salient.h"

#include "audiofile/Precondition.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/MedianFilter.h"
#include "foundation/Vector.h"

#include <cmath>
#include <limits>

namespace analysis {

namespace Log = foundation::Log;
namespace Format = foundation::Format;
using foundation::LogArgs;
using foundation::LogCategory;
using foundation::RealMatrix;

namespace Salient {

namespace {

// The non-negative-frequency bins of the 1024-point transform: 513.
constexpr int64_t bins = fftSize / 2 + 1;

spectral::FrameStage checkedStage(const streams::RandomAccess &source) {
    // The precondition is checked before the stage is built, so a source that is not mono at 24
    // kHz fails under the name "Salient.new".
    audiofile::Precondition::mono24kHz("Salient.new", source);
    return spectral::FrameStage::centred(source, fftSize, hop, spectral::Window::hann(), RealTime());
}

}  // namespace

DetectionFunction::DetectionFunction(streams::RandomAccess source)
    : stage_(checkedStage(source)),
      frames_(stage_.source, spectral::ChannelHandling::PerChannel, -stage_.firstFrame),
      transform_(stage_.transform.fft, stage_.transform.window, spectral::InterleavedFrames::Shift::Centre),
      spectrum_(2 * bins) {
    // Both histories start as zero magnitudes with 1 + 0i phasors. The prediction for the first
    // frame is then 0 in every bin, so value 0 is simply the sum of the first frame's magnitudes.
    for (auto *v : {&magnitudes_[0], &magnitudes_[1]}) v->assign(bins, 0.0);
    for (auto *v : {&phasors_[0], &phasors_[1]})
        for (int64_t j = 0; j < bins; ++j) v->insert(v->end(), {1.0, 0.0});
    // If the source yields no frame, ended_ is set here and computed_ stays empty.
    computeNext();  // the first frame at once
}

bool DetectionFunction::computeNext() {
    if (ended_) return false;
    const spectral::Frame frame = frames_.take(fftSize, hop);
    // A zero-length frame marks the end. Every later call returns false without taking another
    // frame.
    if (frame.length == 0) {
        ended_ = true;
        return false;
    }
    transform_.channel(frame.channels[0], frame.length, spectrum_.data());
    // Each bin's deviation from its prediction: the magnitude of frame t - 1
    // and the phase 2 phi(t - 1) - phi(t - 2). Turned by the prediction's
    // phase, frame t gives m e^{i d} with d = phi(t) - 2 phi(t - 1) + phi(t - 2):
    // the product of bin t and the phasors conj(u(t - 1))^2 u(t - 2).
    double df = 0.0;
    std::vector<double> mags(bins), phasors(2 * bins);
    const std::vector<double> &u1 = phasors_[0], &u2 = phasors_[1];
    for (int64_t j = 0; j < bins; ++j) {
        const double re = spectrum_[2 * j], im = spectrum_[2 * j + 1];
        const double m = std::sqrt(re * re + im * im);
        mags[j] = m;
        // A silent bin gets the phasor 1 + 0i, which avoids dividing by zero.
        phasors[2 * j] = m > 0.0 ? re / m : 1.0;
        phasors[2 * j + 1] = m > 0.0 ? im / m : 0.0;
        const double c1 = u1[2 * j], s1 = u1[2 * j + 1], c2 = u2[2 * j], s2 = u2[2 * j + 1];
        const double sqRe = c1 * c1 - s1 * s1, sqIm = -2.0 * c1 * s1;  // conj(u(t - 1))^2
        const double turnRe = sqRe * c2 - sqIm * s2, turnIm = sqRe * s2 + sqIm * c2;
        // The term is |m(t-1) - m e^{id}|. For a steady sinusoid (constant magnitude and constant
        // phase advance), d = 0 and m = m(t-1), so the bin adds nothing.
        const double pr = magnitudes_[0][j] - (re * turnRe - im * turnIm);
        const double pj = 0.0 - (re * turnIm + im * turnRe);
        df += std::sqrt(pr * pr + pj * pj);
    }
    // The history shifts only after the loop, because the loop reads the old t - 1 and t - 2
    // values.
    magnitudes_[1] = std::move(magnitudes_[0]);
    phasors_[1] = std::move(phasors_[0]);
    magnitudes_[0] = std::move(mags);
    phasors_[0] = std::move(phasors);
    computed_->push_back(df);
    return true;
}

std::vector<double> DetectionFunction::values(int64_t start, int64_t count) {
    const int64_t end = foundation::Checked::add(start, count);
    // Frames are computed in order until value end - 1 exists or the frames run out. With 100
    // values and the frames ended, values(95, 10) returns 5 values.
    while (static_cast<int64_t>(computed_->size()) < end && computeNext()) {
    }
    const int64_t stop = std::min<int64_t>(end, static_cast<int64_t>(computed_->size()));
    if (stop <= start) return {};
    return {computed_->begin() + start, computed_->begin() + stop};
}

streams::RandomAccess DetectionFunction::randomAccess(const std::shared_ptr<DetectionFunction> &self) const {
    return streams::RandomAccess{
        RealTime(), detectionRate, 1, [self](int64_t start, const streams::RenderMode &, int64_t count) {
            const auto clipped = streams::clipRequest(start, count);
            if (!clipped) return streams::emptyResult(streams::clippedStart(start), 1, foundation::StorageOrder::RowMajor);
            std::vector<double> v = self->values(clipped->first, clipped->second);
            const auto n = static_cast<int64_t>(v.size());
            // An empty vector means the request starts at or past the last value.
            if (n == 0) return streams::emptyResult(clipped->first, 1, foundation::StorageOrder::RowMajor);
            return streams::ReadResult{
                clipped->first,
                RealMatrix::fromVectorList(std::vector<std::vector<double>>{std::move(v)},
                                           foundation::StorageOrder::RowMajor),
                n, true};
        }};
}

namespace {

// The 7-point symmetric Hann window of the smoothing.
const std::vector<double> smoothingWindow{0.0, 0.25, 0.75, 1.0, 0.75, 0.25, 0.0};
// Medians are taken over 15 smoothed values.
constexpr int64_t medianLength = 15;
constexpr int64_t peakReach = 3;
// Saliences saturate at 10 s: a peak that is the greatest value for 10 s or more on its nearer
// side gets 1.
constexpr double salienceHorizon = 10.0;

// Index i is a peak if it is strictly greater than the up to three values before it and no smaller
// than the up to three after it, so on a plateau only the first index counts. Reaching the end
// returns true at once, so values near the end are compared only with neighbours that exist.
bool isPeak(const std::vector<double> &t, int64_t i) {
    const auto n = static_cast<int64_t>(t.size());
    for (int64_t j = -peakReach; j <= peakReach; ++j) {
        if (j == 0 || i + j < 0) continue;
        if (i + j >= n) return true;
        if (j < 0 && t[i + j] >= t[i]) return false;
        if (j > 0 && t[i + j] > t[i]) return false;
    }
    return true;
}

}  // namespace

Extraction::Extraction(std::shared_ptr<const std::vector<double>> df, double rate)
    : df_(std::move(df)),
      rate_(rate),
      n_(static_cast<int64_t>(df_->size())),
      medianStepper_(medianLength) {
    Log::info(LogCategory::Salient, "Salient.extractSalientMoments: read %1 detection function values",
              [&] { return LogArgs{Format::integer(n_)}; });
    s_.resize(df_->size());
}

std::optional<std::vector<SalientMoment>> Extraction::advance(int64_t deadline, const foundation::ClockFn &clock) {
    for (;;) {
        // run returns the units a pass used. A pass ending mid-block leaves the rest of the block
        // to the next pass.
        for (int64_t units = extractionUnitsPerBlock; units > 0 && pass_ != Pass::Done;) units -= run(units);
        if (pass_ == Pass::Done) return moments_;
        // The clock is read only after a whole block, so every call does at least one block, even
        // past the deadline.
        if (clock() >= deadline) return std::nullopt;
    }
}

int64_t Extraction::run(int64_t units) {
    int64_t used = 0;
    switch (pass_) {
        case Pass::Smooth: used = smooth(units); break;
        case Pass::Right: used = right(units); break;
        case Pass::Left: used = left(units); break;
        case Pass::Median: used = median(units); break;
        case Pass::Threshold: used = threshold(units); break;
        case Pass::Peaks: used = peaks(units); break;
        case Pass::Done: break;
    }
    done_ += used;
    return used;
}

void Extraction::next() {
    pass_ = static_cast<Pass>(static_cast<int>(pass_) + 1);
    // The left scan starts at n - 1 and counts down; every other pass starts at 0. The stack is
    // emptied for each pass.
    at_ = pass_ == Pass::Left ? n_ - 1 : 0;
    pending_.clear();
    switch (pass_) {
        // A right_ value of n, or a left_ value of -1, means no greater value on that side.
        case Pass::Right: right_.assign(df_->size(), n_); break;
        case Pass::Left: left_.assign(df_->size(), -1); break;
        case Pass::Median: median_.assign(df_->size(), 0.0); break;
        case Pass::Threshold: t_.resize(df_->size()); break;
        default: break;
    }
}

int64_t Extraction::smooth(int64_t units) {
    const int64_t end = std::min(n_, at_ + units), from = at_;
    // Each smoothed value is computed on its own, so the pass can stop at any index.
    for (; at_ < end; ++at_) s_[at_] = foundation::RealVector::convolveAt(smoothingWindow, *df_, 7, n_, at_ + 3);
    if (at_ == n_) next();
    return end - from;
}

// A unit of either scan is one pop of a value that has found its greater
// value, or one push of the next value.
int64_t Extraction::right(int64_t units) {
    int64_t used = 0;
    for (; used < units && at_ < n_; ++used) {
        // pending_ holds indices whose values are non-increasing from bottom to top. A larger
        // value pops the top and becomes its nearest greater value. For s = 3, 1, 2: push 0, push
        // 1, then 2 pops 1 (right_[1] = 2) and is pushed, leaving right_[0] = right_[2] = 3 = n,
        // in 4 units.
        if (!pending_.empty() && s_[at_] > s_[pending_.back()]) {
            right_[pending_.back()] = at_;
            pending_.pop_back();
        } else {
            pending_.push_back(at_++);
        }
    }
    if (at_ == n_) next();
    return used;
}

int64_t Extraction::left(int64_t units) {
    int64_t used = 0;
    for (; used < units && at_ >= 0; ++used) {
        // This mirrors the right scan. Only a strictly greater value counts, so equal values never
        // end each other's reach.
        if (!pending_.empty() && s_[at_] > s_[pending_.back()]) {
            left_[pending_.back()] = at_;
            pending_.pop_back();
        } else {
            pending_.push_back(at_--);
        }
    }
    if (at_ < 0) next();
    return used;
}

int64_t Extraction::median(int64_t units) {
    // Here at_ counts the turns already given; the stepper keeps its own position.
    const int64_t turns = std::min(units, medianStepper_.totalTurns(n_) - at_);
    at_ += turns;
    if (medianStepper_.advance(s_, median_, turns)) next();
    return turns;
}

int64_t Extraction::threshold(int64_t units) {
    const int64_t end = std::min(n_, at_ + units), from = at_;
    // Values not above the median become minus infinity, which can never beat a neighbour in
    // isPeak.
    for (; at_ < end; ++at_) t_[at_] = median_[at_] < s_[at_] ? s_[at_] : -std::numeric_limits<double>::infinity();
    if (at_ == n_) {
        // The medians are not needed past this pass and are freed.
        median_ = {};
        next();
    }
    return end - from;
}

int64_t Extraction::peaks(int64_t units) {
    const int64_t end = std::min(n_, at_ + units), from = at_;
    for (; at_ < end; ++at_) {
        if (!isPeak(t_, at_)) continue;
        // This is the distance to the nearer greater smoothed value. With at_ = 10, right_ = 40
        // and left_ = -1, the radius is min(30, 11) = 11.
        const int64_t radius = std::min(right_[at_] - at_, at_ - left_[at_]);
        // The moment is stamped one value earlier than the peak, held at 0 for the first value.
        const RealTime time = RealTime::fromFrames(rate_, at_ >= 1 ? at_ - 1 : 0);
        const double seconds =
            double(RealTime::fromFrames(rate_, radius).ticks()) / double(RealTime::ticksPerSecond);
        // At 46.875 values a second, a radius of 11 is about 0.235 s, which gives a salience of
        // 0.0235.
        moments_.push_back({time, std::min(seconds, salienceHorizon) / salienceHorizon});
    }
    if (at_ == n_) {
        // The work arrays are released once the moments are complete.
        for (auto *v : {&s_, &t_}) *v = {};
        for (auto *v : {&right_, &left_}) *v = {};
        next();
    }
    return end - from;
}

std::vector<SalientMoment> extractSalientMoments(const std::vector<double> &df, double rate) {
    Extraction e(std::make_shared<const std::vector<double>>(df), rate);
    // A deadline that the constant clock never reaches makes advance run until Done, so the
    // optional always holds the moments here.
    return *e.advance(std::numeric_limits<int64_t>::max(), [] { return int64_t{0}; });
}

}  // namespace Salient

namespace {

// workMillis after `start`, held at the ends of the clock's range.
int64_t deadlineAfter(int64_t start, int64_t workMillis) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max(), least = std::numeric_limits<int64_t>::min();
    int64_t budget, deadline;
    // An overflowing budget or sum is held at the clock's largest or smallest value instead of
    // wrapping.
    if (__builtin_mul_overflow(workMillis, foundation::Clock::nanosPerMilli, &budget))
        budget = workMillis > 0 ? most : least;
    if (__builtin_add_overflow(start, budget, &deadline)) deadline = budget > 0 ? most : least;
    return deadline;
}

SalientWork afterExtraction(const SalientExtracting &extracting, std::optional<std::vector<SalientMoment>> moments) {
    // With no moments, the same Extracting state is returned; the shared extraction has already
    // advanced in place.
    if (!moments) return extracting;
    return SalientExtracted{std::move(*moments)};
}

}  // namespace

WorkStatus salientStatus(const SalientWork &work) {
    if (std::holds_alternative<SalientNotStarted>(work)) return WorkStatus::notStarted();
    if (std::holds_alternative<SalientExtracted>(work)) return WorkStatus::complete();
    return WorkStatus::working();
}

SalientWork performSalientMomentWork(int64_t recordingId, const streams::RandomAccess &source, const SalientWork &work,
                                     int64_t workMillis, const foundation::ClockFn &clock) {
    Log::info(LogCategory::Idle, "performSalientMomentWorkForRecording: extracting salient moments for %1",
              [&] { return LogArgs{Format::integer(recordingId)}; });
    // The constructor checks the source and computes value 0. A failure throws before any state is
    // returned.
    if (std::holds_alternative<SalientNotStarted>(work))
        return SalientReading{0, std::make_shared<Salient::DetectionFunction>(source)};
    if (const auto *extracted = std::get_if<SalientExtracted>(&work)) {
        Log::info(LogCategory::Idle, "performSalientMomentWorkForRecording: have %1 moments",
                  [&] { return LogArgs{Format::integer(static_cast<int64_t>(extracted->moments.size()))}; });
        return work;
    }
    if (const auto *extracting = std::get_if<SalientExtracting>(&work)) {
        // Extracting gets a fresh budget counted from now.
        const int64_t deadline = deadlineAfter(clock(), workMillis);
        return afterExtraction(*extracting, extracting->extraction->advance(deadline, clock));
    }
    const auto &reading = std::get<SalientReading>(work);
    // The first reading of the clock is when the step began: the extraction
    // gets what is left of the budget after the last values.
    std::optional<int64_t> began;
    // This wrapper records the first clock reading of the read, so that the budget is measured
    // from when the step began.
    const foundation::ClockFn noting = [&] {
        const int64_t now = clock();
        if (!began) began = now;
        return now;
    };
    // The function's own shared pointer is passed, so the random access keeps it alive while
    // reading.
    const streams::RandomAccess ra = reading.source->randomAccess(reading.source);
    const streams::BudgetedRead r =
        streams::readBudgeted(ra, reading.position, workMillis, noting, Salient::valuesPerBlock);
    const int64_t position = foundation::Checked::add(reading.position, r.count);
    // The function is not finished, so the next call goes on reading from the new position.
    if (!r.exhausted) return SalientReading{position, reading.source};
    const SalientExtracting extracting{
        std::make_shared<Salient::Extraction>(reading.source->computedValues(), Salient::detectionRate)};
    // The extraction gets only what the read left of the budget. With no clock reading recorded,
    // the budget is counted from 0.
    const int64_t deadline = deadlineAfter(began.value_or(0), workMillis);
    return afterExtraction(extracting, extracting.extraction->advance(deadline, clock));
}

}  // namespace analysis
