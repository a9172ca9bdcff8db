// Sources for the constant-Q tests: a mono signal held in memory, seekable to
// any frame, that can be told to land late on a seek.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "constantq/Kernel.h"
#include "foundation/RealTime.h"
#include "streams/SampleStream.h"

namespace cqtest {

using foundation::RealTime;

// The kernel cache the tests that only read kernels share, one for the test
// process: a kernel takes seconds to build under the sanitizers. Never
// destroyed (the cache's nodes are not released after the thread's clean-up
// at exit). The tests of the cache itself make their own.
inline const std::shared_ptr<constantq::KernelCache> &kernels() {
    static const auto *cache = new std::shared_ptr<constantq::KernelCache>(std::make_shared<constantq::KernelCache>());
    return *cache;
}

class SignalStream : public streams::SampleStream {
public:
    SignalStream(std::shared_ptr<const std::vector<double>> frames, double rate, int64_t channels = 1)
        : frames_(std::move(frames)), rate_(rate), channels_(channels) {}

    std::unique_ptr<streams::SampleStream> clone() const override { return std::make_unique<SignalStream>(*this); }
    int64_t channels() const override { return channels_; }
    double rate() const override { return rate_; }
    RealTime startTime() const override { return RealTime(); }
    std::optional<RealTime> durationHint() const override {
        return RealTime::fromFrames(rate_, int64_t(frames_->size()));
    }
    RealTime time() const override { return RealTime::fromFrames(rate_, pos_); }
    foundation::RealMatrix read(int64_t n) override {
        const int64_t k = std::clamp<int64_t>(int64_t(frames_->size()) - pos_, 0, std::max<int64_t>(n, 0));
        std::vector<std::vector<double>> rows(size_t(channels_),
                                              std::vector<double>(frames_->begin() + pos_,
                                                                  frames_->begin() + pos_ + k));
        pos_ += k;
        return streams::blockFromChannels(rows, channels_);
    }
    RealTime seek(RealTime t) override {
        ++seeks;
        pos_ = std::clamp<int64_t>(t.toFrames(rate_, foundation::Rounding::Nearest), 0, int64_t(frames_->size()));
        pos_ = std::min<int64_t>(pos_ + lateBy, int64_t(frames_->size()));
        lateBy = 0;
        return time();
    }
    RealTime seekableFrom() const override { return RealTime(); }

    int64_t lateBy = 0;  // frames the next seek lands beyond its target
    int seeks = 0;

private:
    std::shared_ptr<const std::vector<double>> frames_;
    double rate_;
    int64_t channels_;
    int64_t pos_ = 0;
};

inline std::shared_ptr<const std::vector<double>> sine(double frequency, double rate, int64_t frames,
                                                       double amplitude = 0.5) {
    std::vector<double> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) v[size_t(i)] = amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate);
    return std::make_shared<const std::vector<double>>(std::move(v));
}

// Two sines and some noise: energy in several octaves.
inline std::shared_ptr<const std::vector<double>> mixture(double rate, int64_t frames, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    std::vector<double> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        v[size_t(i)] = 0.4 * std::sin(2.0 * M_PI * 220.0 * t) + 0.3 * std::sin(2.0 * M_PI * 1760.0 * t * (1.0 + 0.01 * t)) +
                       noise(gen);
    }
    return std::make_shared<const std::vector<double>>(std::move(v));
}

inline std::unique_ptr<SignalStream> source(std::shared_ptr<const std::vector<double>> frames, double rate = 24000.0) {
    return std::make_unique<SignalStream>(std::move(frames), rate);
}

}  // namespace cqtest
