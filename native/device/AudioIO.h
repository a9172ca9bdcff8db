// The two sides of live audio. The application implements
// ApplicationPlaybackSource (it produces samples to play) and
// ApplicationRecordTarget (it consumes recorded samples); a device
// implementation implements SystemPlaybackTarget, SystemRecordSource or both
// (SystemAudioIO). The device side holds plain pointers to the application
// objects, which must outlive it.
#pragma once

#include <atomic>
#include <string>

namespace kestrum {

enum class Mode { Playback = 0, Record = 1, Duplex = 2 };

class ApplicationPlaybackSource {
public:
    virtual ~ApplicationPlaybackSource() = default;
    virtual std::string getClientName() const = 0;
    // 0 means no preference.
    virtual int getApplicationSampleRate() const = 0;
    virtual int getApplicationChannelCount() const = 0;
    // Reported by the device once its stream is open.
    virtual void setSystemPlaybackBlockSize(int frames) = 0;
    virtual void setSystemPlaybackSampleRate(int rate) = 0;
    virtual void setSystemPlaybackChannelCount(int channels) = 0;
    virtual void setSystemPlaybackLatency(int frames) = 0;
    // Called on the device's real-time thread: fills up to frames frames of
    // each channel array and returns how many it filled.
    virtual int getSourceSamples(float *const *samples, int channels, int frames) = 0;
    // Peak levels of the block just played.
    virtual void setOutputLevels(float left, float right) = 0;
    virtual void audioProcessingOverload() = 0;
};

class ApplicationRecordTarget {
public:
    virtual ~ApplicationRecordTarget() = default;
    virtual std::string getClientName() const = 0;
    virtual int getApplicationSampleRate() const = 0;
    virtual int getApplicationChannelCount() const = 0;
    virtual void setSystemRecordBlockSize(int frames) = 0;
    virtual void setSystemRecordSampleRate(int rate) = 0;
    virtual void setSystemRecordChannelCount(int channels) = 0;
    virtual void setSystemRecordLatency(int frames) = 0;
    // Called on the device's real-time thread with frames frames per channel.
    virtual void putSamples(const float *const *samples, int channels, int frames) = 0;
    virtual void setInputLevels(float left, float right) = 0;
};

class Suspendable {
public:
    virtual ~Suspendable() = default;
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

class SystemRecordSource : public virtual Suspendable {
public:
    explicit SystemRecordSource(ApplicationRecordTarget *target) : m_target(target) {}
    virtual bool isSourceOK() const = 0;
    virtual bool isSourceReady() const { return isSourceOK(); }

protected:
    ApplicationRecordTarget *m_target;
};

// Gain and balance are set by the owner's thread and read by the device's
// real-time thread, hence atomic.
class SystemPlaybackTarget : public virtual Suspendable {
public:
    explicit SystemPlaybackTarget(ApplicationPlaybackSource *source) : m_source(source) {}
    virtual bool isTargetOK() const = 0;
    virtual bool isTargetReady() const { return isTargetOK(); }
    // Seconds on the device's clock.
    virtual double getCurrentTime() const = 0;
    virtual void setOutputGain(float gain) { m_outputGain.store(gain, std::memory_order_relaxed); }
    virtual float getOutputGain() const { return m_outputGain.load(std::memory_order_relaxed); }
    // -1 (left only) .. 0 (centre) .. 1 (right only).
    virtual void setOutputBalance(float balance) { m_outputBalance.store(balance, std::memory_order_relaxed); }
    virtual float getOutputBalance() const { return m_outputBalance.load(std::memory_order_relaxed); }

protected:
    ApplicationPlaybackSource *m_source;
    std::atomic<float> m_outputGain{1.0f};
    std::atomic<float> m_outputBalance{0.0f};
};

class SystemAudioIO : public SystemRecordSource, public SystemPlaybackTarget {
public:
    SystemAudioIO(ApplicationRecordTarget *target, ApplicationPlaybackSource *source)
        : SystemRecordSource(target), SystemPlaybackTarget(source) {}
    // Closes and reopens a duplex stream without (true) or with (false) its
    // input side.
    virtual void suppressRecordSide(bool suppress) = 0;
};

}  // namespace kestrum
