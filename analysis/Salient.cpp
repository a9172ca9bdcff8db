#include "analysis/Salient.h"

#include "audiofile/Precondition.h"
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

constexpr int64_t bins = fftSize / 2 + 1;

spectral::FrameStage checkedStage(const streams::RandomAccess &source) {
    audiofile::Precondition::mono24kHz("Salient.new", source);
    return spectral::FrameStage::centred(source, fftSize, hop, spectral::Window::hann(), RealTime());
}

}  // namespace

DetectionFunction::DetectionFunction(streams::RandomAccess source)
    : stage_(checkedStage(source)),
      frames_(stage_.source, spectral::ChannelHandling::PerChannel, -stage_.firstFrame),
      transform_(stage_.transform.fft, stage_.transform.window, spectral::InterleavedFrames::Shift::Centre),
      spectrum_(2 * bins) {
    for (auto *v : {&magnitudes_[0], &magnitudes_[1]}) v->assign(bins, 0.0);
    for (auto *v : {&phasors_[0], &phasors_[1]})
        for (int64_t j = 0; j < bins; ++j) v->insert(v->end(), {1.0, 0.0});
    computeNext();  // the first frame at once
}

bool DetectionFunction::computeNext() {
    if (ended_) return false;
    const spectral::Frame frame = frames_.take(fftSize, hop);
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
        phasors[2 * j] = m > 0.0 ? re / m : 1.0;
        phasors[2 * j + 1] = m > 0.0 ? im / m : 0.0;
        const double c1 = u1[2 * j], s1 = u1[2 * j + 1], c2 = u2[2 * j], s2 = u2[2 * j + 1];
        const double sqRe = c1 * c1 - s1 * s1, sqIm = -2.0 * c1 * s1;  // conj(u(t - 1))^2
        const double turnRe = sqRe * c2 - sqIm * s2, turnIm = sqRe * s2 + sqIm * c2;
        const double pr = magnitudes_[0][j] - (re * turnRe - im * turnIm);
        const double pj = 0.0 - (re * turnIm + im * turnRe);
        df += std::sqrt(pr * pr + pj * pj);
    }
    magnitudes_[1] = std::move(magnitudes_[0]);
    phasors_[1] = std::move(phasors_[0]);
    magnitudes_[0] = std::move(mags);
    phasors_[0] = std::move(phasors);
    computed_.push_back(df);
    return true;
}

std::vector<double> DetectionFunction::values(int64_t start, int64_t count) {
    const int64_t end = foundation::Checked::add(start, count);
    while (static_cast<int64_t>(computed_.size()) < end && computeNext()) {
    }
    const int64_t stop = std::min<int64_t>(end, static_cast<int64_t>(computed_.size()));
    if (stop <= start) return {};
    return {computed_.begin() + start, computed_.begin() + stop};
}

streams::RandomAccess DetectionFunction::randomAccess(const std::shared_ptr<DetectionFunction> &self) const {
    return streams::RandomAccess{
        RealTime(), detectionRate, 1, [self](int64_t start, const streams::RenderMode &, int64_t count) {
            const auto clipped = streams::clipRequest(start, count);
            if (!clipped) return streams::emptyResult(streams::clippedStart(start), 1, foundation::StorageOrder::RowMajor);
            std::vector<double> v = self->values(clipped->first, clipped->second);
            const auto n = static_cast<int64_t>(v.size());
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
constexpr int64_t medianLength = 15;
constexpr int64_t peakReach = 3;
constexpr double salienceHorizon = 10.0;

std::vector<double> smoothed(const std::vector<double> &v) {
    const auto n = static_cast<int64_t>(v.size());
    std::vector<double> s(v.size());
    for (int64_t i = 0; i < n; ++i) s[i] = foundation::RealVector::convolveAt(smoothingWindow, v, 7, n, i + 3);
    return s;
}

// For each i, the distance to the nearest strictly greater value on either
// side (n - i or i + 1 when there is none on that side).
std::vector<int64_t> dominanceRadii(const std::vector<double> &s) {
    const auto n = static_cast<int64_t>(s.size());
    std::vector<int64_t> right(n, n), left(n, -1), pending;
    for (int64_t i = 0; i < n; ++i) {
        while (!pending.empty() && s[i] > s[pending.back()]) {
            right[pending.back()] = i;
            pending.pop_back();
        }
        pending.push_back(i);
    }
    pending.clear();
    for (int64_t i = n - 1; i >= 0; --i) {
        while (!pending.empty() && s[i] > s[pending.back()]) {
            left[pending.back()] = i;
            pending.pop_back();
        }
        pending.push_back(i);
    }
    std::vector<int64_t> r(n);
    for (int64_t i = 0; i < n; ++i) r[i] = std::min(right[i] - i, i - left[i]);
    return r;
}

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

std::vector<SalientMoment> extractSalientMoments(const std::vector<double> &df, double rate) {
    const auto n = static_cast<int64_t>(df.size());
    Log::info(LogCategory::Salient, "Salient.extractSalientMoments: read %1 detection function values",
              [&] { return LogArgs{Format::integer(n)}; });
    const std::vector<double> s = smoothed(df);
    const std::vector<int64_t> radius = dominanceRadii(s);
    const std::vector<double> median = foundation::MedianFilter::filter(s, medianLength);
    std::vector<double> t(s.size());
    for (int64_t i = 0; i < n; ++i) t[i] = median[i] < s[i] ? s[i] : -std::numeric_limits<double>::infinity();
    std::vector<SalientMoment> moments;
    for (int64_t k = 0; k < n; ++k) {
        if (!isPeak(t, k)) continue;
        const RealTime time = RealTime::fromFrames(rate, k >= 1 ? k - 1 : 0);
        const double seconds =
            double(RealTime::fromFrames(rate, radius[k]).ticks()) / double(RealTime::ticksPerSecond);
        moments.push_back({time, std::min(seconds, salienceHorizon) / salienceHorizon});
    }
    return moments;
}

}  // namespace Salient

WorkStatus salientStatus(const SalientWork &work) {
    if (std::holds_alternative<SalientNotStarted>(work)) return WorkStatus::notStarted();
    if (std::holds_alternative<SalientReading>(work)) return WorkStatus::working();
    return WorkStatus::complete();
}

SalientWork performSalientMomentWork(int64_t recordingId, const streams::RandomAccess &source,
                                     const SalientWork &work, int64_t workMillis, const streams::ClockFn &clock) {
    Log::info(LogCategory::Idle, "performSalientMomentWorkForRecording: extracting salient moments for %1",
              [&] { return LogArgs{Format::integer(recordingId)}; });
    if (std::holds_alternative<SalientNotStarted>(work))
        return SalientReading{0, std::make_shared<Salient::DetectionFunction>(source)};
    if (const auto *extracted = std::get_if<SalientExtracted>(&work)) {
        Log::info(LogCategory::Idle, "performSalientMomentWorkForRecording: have %1 moments",
                  [&] { return LogArgs{Format::integer(static_cast<int64_t>(extracted->moments.size()))}; });
        return work;
    }
    const auto &reading = std::get<SalientReading>(work);
    const streams::RandomAccess ra = reading.source->randomAccess(reading.source);
    const streams::BudgetedRead r =
        streams::readBudgeted(ra, reading.position, workMillis, clock, Salient::valuesPerBlock);
    const int64_t position = foundation::Checked::add(reading.position, r.count);
    if (!r.exhausted) return SalientReading{position, reading.source};
    std::vector<double> whole = reading.source->values(0, position);
    return SalientExtracted{Salient::extractSalientMoments(whole, Salient::detectionRate)};
}

}  // namespace analysis
