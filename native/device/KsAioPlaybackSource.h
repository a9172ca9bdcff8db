// The application side of device playback: a fill loop on the caller's thread
// pulls audio from ksaio_sample_callback into one ring buffer per channel,
// each of one second at the device's rate, from which the device's real-time
// thread takes its samples.
#pragma once

#include "foundation/Result.h"
#include "native/RingBuffer.h"
#include "native/device/AudioIO.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrum {

class KsAioPlaybackSource : public ApplicationPlaybackSource {
public:
    // Makes the device target for a source, or gives why it could not.
    using TargetMaker =
        std::function<foundation::Result<std::unique_ptr<SystemPlaybackTarget>>(ApplicationPlaybackSource &source)>;

    // Opens the default output device through AudioFactory.
    KsAioPlaybackSource(std::string clientName, int applicationSampleRate);
    KsAioPlaybackSource(std::string clientName, int applicationSampleRate, const TargetMaker &makeTarget);
    // Suspends and deletes the target (if still there) before the buffers.
    ~KsAioPlaybackSource() override;

    KsAioPlaybackSource(const KsAioPlaybackSource &) = delete;
    KsAioPlaybackSource &operator=(const KsAioPlaybackSource &) = delete;

    // Empty when the target was made.
    const std::string &getErrorText() const { return m_errorText; }
    bool hasTarget() const { return m_target != nullptr; }
    int getSystemSampleRate() const { return m_systemSampleRate.load(std::memory_order_acquire); }

    // Runs until the callback sets done and the device has taken every frame.
    void runFillThread(int tag);
    void suspendTarget();
    void resumeTarget();
    void closeTarget();

    std::string getClientName() const override { return m_clientName; }
    int getApplicationSampleRate() const override { return m_applicationSampleRate; }
    int getApplicationChannelCount() const override { return channelCount; }
    void setSystemPlaybackBlockSize(int) override {}
    void setSystemPlaybackSampleRate(int rate) override {
        m_systemSampleRate.store(rate, std::memory_order_release);
    }
    void setSystemPlaybackChannelCount(int) override {}
    void setSystemPlaybackLatency(int) override {}
    // Device side: never waits, allocates or writes output.
    int getSourceSamples(float *const *samples, int channels, int frames) override;
    void setOutputLevels(float, float) override {}
    void audioProcessingOverload() override {}

private:
    static constexpr int channelCount = 2;
    using RingBuffers = std::vector<std::unique_ptr<RingBuffer<float>>>;
    using Conversion = std::vector<std::vector<float>>;

    bool fillPass(int tag, Conversion &conversion);
    bool createRingBuffers();
    int writableFrames() const;
    void store(const double *interleaved, int frames, Conversion &conversion);

    const std::string m_clientName;
    std::string m_errorText;
    const int m_applicationSampleRate;
    std::atomic<int> m_systemSampleRate{0};
    unsigned char m_done = 0;  // fill loop only
    std::unique_ptr<RingBuffers> m_ringBuffers;
    // The complete set, published once for the device side.
    std::atomic<RingBuffers *> m_published{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<SystemPlaybackTarget> m_target;  // last: goes before the buffers
};

}  // namespace kestrum
