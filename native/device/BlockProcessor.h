// What a device callback does with one block: splits the device's interleaved
// input into channel buffers for the record target, takes the playback
// source's channels, maps channel counts, applies gain and balance, measures
// peak levels and interleaves the result for the device. It runs on the
// real-time thread, so it neither waits nor writes output: what happened there
// is kept in atomics and logged by report() on the owner's thread.
#pragma once

#include "native/device/AudioIO.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrum {

struct Gains {
    // The gain of one channel: gain, reduced on the left by a positive balance
    // (also for a single channel) and on the right by a negative one.
    static float gainFor(float gain, float balance, int count, int channel);
    // One gain per channel.
    static std::vector<float> gainsFor(float gain, float balance, int count);
};

// Zero-filled float arrays, one per channel, of one length. Allocation
// failure ends the process.
class ChannelBuffers {
public:
    ChannelBuffers() = default;
    ChannelBuffers(int channels, int length);

    int channels() const { return static_cast<int>(m_pointers.size()); }
    int length() const { return m_length; }
    float *operator[](int channel) const { return m_pointers[static_cast<size_t>(channel)]; }
    float *const *data() const { return m_pointers.data(); }

private:
    struct Free {
        void operator()(float *p) const noexcept { std::free(p); }
    };
    std::vector<std::unique_ptr<float, Free>> m_arrays;
    std::vector<float *> m_pointers;
    int m_length = 0;
};

// New buffers of the new shape holding the overlap of the old ones, zeros
// elsewhere.
ChannelBuffers reallocate_and_zero_extend_channels(const ChannelBuffers &old, int newChannels, int newLength);

// Channel counts of one stream: source and target are what the application
// objects exchange, input and output what the device delivers and takes.
struct ChannelLayout {
    int source = 2;
    int target = 2;
    int input = 0;
    int output = 0;
    int largest() const;
};

class BlockProcessor {
public:
    // Either pointer may be null; neither is owned.
    BlockProcessor(ApplicationRecordTarget *target, ApplicationPlaybackSource *source)
        : m_target(target), m_source(source) {}

    // Owner's thread, while no stream runs.
    ChannelLayout &layout() { return m_layout; }
    const ChannelLayout &layout() const { return m_layout; }
    void forgetTarget() { m_target = nullptr; }
    void forgetSource() { m_source = nullptr; }
    ApplicationRecordTarget *target() const { return m_target; }
    ApplicationPlaybackSource *source() const { return m_source; }
    // Buffers of frames frames for the layout's largest channel count.
    void allocate(int frames);
    int bufferSize() const { return m_buffers.length(); }
    int bufferChannels() const { return m_buffers.channels(); }

    // Real-time thread. input (input channels, interleaved) is null when the
    // stream has no input side, output (output channels, interleaved) when it
    // has no output side.
    void process(const float *input, float *output, int frames, float gain, float balance);
    // First block only: real-time round-robin scheduling for the calling thread.
    void raisePriorityOnce();
    // A block that failed is played as silence and counted.
    void noteFailedBlock() { m_failedBlocks.fetch_add(1, std::memory_order_relaxed); }

    // Owner's thread: logs what the real-time thread noted since last time.
    void report();

private:
    void recordSide(const float *input, int frames);
    void playbackSide(float *output, int frames, float gain, float balance);
    void noteShortDelivery(int requested, int received);

    ApplicationRecordTarget *m_target;
    ApplicationPlaybackSource *m_source;
    ChannelLayout m_layout;
    ChannelBuffers m_buffers;

    bool m_priorityTried = false;  // real-time thread only
    enum Scheduling { NotTried, Set, NotSet };
    std::atomic<int> m_scheduling{NotTried};
    bool m_schedulingReported = false;  // owner's thread only
    std::atomic<int> m_shortDeliveries{0};
    std::atomic<int> m_lastRequested{0};
    std::atomic<int> m_lastReceived{0};
    std::atomic<int> m_failedBlocks{0};
};

}  // namespace kestrum
