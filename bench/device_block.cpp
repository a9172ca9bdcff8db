// One 1024-frame stereo device block through the block processor (the
// source's channels, mapping, gain and balance, peak levels, interleaving)
// beside a bare interleaving copy of the same samples, the least any device
// callback must do. Goal: the block within 1% of its real-time duration
// (213 us of 21.3 ms at 48 kHz).
#include "native/device/BlockProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int frames = 1024;

// Delivers a fixed stereo block.
class BlockSource : public kestrum::ApplicationPlaybackSource {
public:
    BlockSource() : m_left(frames), m_right(frames) {
        for (int i = 0; i < frames; ++i) {
            m_left[static_cast<size_t>(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));
            m_right[static_cast<size_t>(i)] = 0.5f * std::cos(0.07f * static_cast<float>(i));
        }
    }
    std::string getClientName() const override { return "bench"; }
    int getApplicationSampleRate() const override { return 48000; }
    int getApplicationChannelCount() const override { return 2; }
    void setSystemPlaybackBlockSize(int) override {}
    void setSystemPlaybackSampleRate(int) override {}
    void setSystemPlaybackChannelCount(int) override {}
    void setSystemPlaybackLatency(int) override {}
    int getSourceSamples(float *const *samples, int, int n) override {
        std::copy(m_left.begin(), m_left.begin() + n, samples[0]);
        std::copy(m_right.begin(), m_right.begin() + n, samples[1]);
        return n;
    }
    void setOutputLevels(float left, float right) override { m_levels = left + right; }
    void audioProcessingOverload() override {}

    const std::vector<float> &left() const { return m_left; }
    const std::vector<float> &right() const { return m_right; }

private:
    std::vector<float> m_left, m_right;
    float m_levels = 0.0f;
};

void BM_DeviceBlockProcessor(benchmark::State &state) {
    BlockSource source;
    kestrum::BlockProcessor processor(nullptr, &source);
    processor.layout() = {2, 0, 0, 2};
    processor.allocate(frames);
    std::vector<float> out(2 * frames);
    for (auto _ : state) {
        processor.process(nullptr, out.data(), frames, 0.8f, 0.3f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeviceBlockProcessor);

void BM_DeviceBlockBareInterleave(benchmark::State &state) {
    BlockSource source;
    std::vector<float> left(frames), right(frames), out(2 * frames);
    float *channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        source.getSourceSamples(channels, 2, frames);
        for (int i = 0; i < frames; ++i) {
            out[static_cast<size_t>(2 * i)] = left[static_cast<size_t>(i)];
            out[static_cast<size_t>(2 * i + 1)] = right[static_cast<size_t>(i)];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DeviceBlockBareInterleave);

}  // namespace

BENCHMARK_MAIN();
