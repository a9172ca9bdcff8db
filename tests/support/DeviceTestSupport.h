// Helpers for tests of the device playback code: the test programs'
// ksaio_sample_callback dispatches by tag to callbacks installed here, a
// capture of the device log, fake application objects and a watchdog.
#pragma once

#include "native/device/AudioIO.h"
#include "native/device/DeviceLog.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What ksaio_sample_callback does for one tag.
using SampleCallback = std::function<const double *(int channels, int frames, unsigned char *done)>;

// Installs callback for tag while it lives. A call for a tag without a
// callback fails the test and ends playback.
class SampleCallbackFor {
public:
    SampleCallbackFor(int tag, SampleCallback callback);
    ~SampleCallbackFor();
    SampleCallbackFor(const SampleCallbackFor &) = delete;
    SampleCallbackFor &operator=(const SampleCallbackFor &) = delete;

private:
    int m_tag;
};

// Collects device log lines while it lives.
class DeviceLogCapture : public kestrum::LogCallback {
public:
    DeviceLogCapture() { kestrum::Log::setLogCallback(this); }
    ~DeviceLogCapture() override { kestrum::Log::setLogCallback(nullptr); }
    void log(std::string text) override;
    std::vector<std::string> lines() const;
    bool has(const std::string &line) const;
    bool hasPrefix(const std::string &prefix) const;
    std::string joined() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Ends the process with a message unless destroyed within the time given:
// for code whose fault would be a hang.
class Watchdog {
public:
    Watchdog(int seconds, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cancel;
    bool m_cancelled = false;
    std::thread m_thread;
};

// A playback source that plays a constant, or delivers only up to a limit,
// and keeps what the device told it.
class FakePlaybackSource : public kestrum::ApplicationPlaybackSource {
public:
    FakePlaybackSource(int rate, int channels, float value) : m_rate(rate), m_channels(channels), m_value(value) {}
    std::string getClientName() const override { return "fake"; }
    int getApplicationSampleRate() const override { return m_rate; }
    int getApplicationChannelCount() const override { return m_channels; }
    void setSystemPlaybackBlockSize(int frames) override { blockSize = frames; }
    void setSystemPlaybackSampleRate(int rate) override { systemRate = rate; }
    void setSystemPlaybackChannelCount(int channels) override { systemChannels = channels; }
    void setSystemPlaybackLatency(int frames) override { latency = frames; }
    int getSourceSamples(float *const *samples, int channels, int frames) override;
    void setOutputLevels(float left, float right) override {
        leftLevel.store(left);
        rightLevel.store(right);
        levelsSet.store(true);
    }
    void audioProcessingOverload() override {}

    // Per channel, the values to deliver in order (else the constant).
    std::vector<std::vector<float>> script;
    int limit = -1;  // deliver at most this many frames per call, when >= 0
    std::atomic<int> calls{0};
    std::atomic<float> leftLevel{-1.0f}, rightLevel{-1.0f};
    std::atomic<bool> levelsSet{false};
    int blockSize = -1, systemRate = -1, systemChannels = -1, latency = -1;

private:
    int m_rate, m_channels;
    float m_value;
    size_t m_position = 0;
};

// A record target that keeps what it was given.
class FakeRecordTarget : public kestrum::ApplicationRecordTarget {
public:
    FakeRecordTarget(int rate, int channels) : m_rate(rate), m_channels(channels) {}
    std::string getClientName() const override { return "fake"; }
    int getApplicationSampleRate() const override { return m_rate; }
    int getApplicationChannelCount() const override { return m_channels; }
    void setSystemRecordBlockSize(int) override {}
    void setSystemRecordSampleRate(int rate) override { systemRate = rate; }
    void setSystemRecordChannelCount(int channels) override { systemChannels = channels; }
    void setSystemRecordLatency(int) override {}
    void putSamples(const float *const *samples, int channels, int frames) override;
    void setInputLevels(float left, float right) override {
        leftLevel.store(left);
        rightLevel.store(right);
    }

    std::vector<std::vector<float>> received;  // per channel, in order
    std::atomic<int> calls{0};
    std::atomic<float> leftLevel{-1.0f}, rightLevel{-1.0f};
    int systemRate = -1, systemChannels = -1;

private:
    int m_rate, m_channels;
};

}  // namespace testsupport
