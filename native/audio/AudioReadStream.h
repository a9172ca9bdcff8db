// The abstract reader of one audio file. A concrete reader opens the file in
// its constructor and delivers interleaved 32-bit float frames at the file's
// own rate; the base adds the stream's description, an optional retrieval
// rate (frames are then resampled on the fly), seeking and the waits used
// while following a file that is still being written.
#pragma once

#include "native/ThingFactory.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrum {

class Resampler;
template <typename T>
class RingBuffer;

class AudioReadStream {
public:
    // Retrieval rates above this are clamped to it.
    static constexpr uint64_t maxRetrievalRate = 1536000;

    virtual ~AudioReadStream();
    AudioReadStream(const AudioReadStream &) = delete;
    AudioReadStream &operator=(const AudioReadStream &) = delete;

    virtual std::string getError() const { return {}; }
    virtual std::string getTrackName() const = 0;
    virtual std::string getArtistName() const = 0;
    // Whether the reader can follow a file that is still growing.
    virtual bool hasIncrementalSupport() const { return false; }

    uint64_t getChannelCount() const { return m_channelCount; }
    uint64_t getSampleRate() const { return m_sampleRate; }
    // False while resampling and for a stream without channels.
    bool isSeekable() const;
    // Frames at the retrieval rate, as far as the reader can tell (0: unknown).
    uint64_t getEstimatedFrameCount() const;
    // 0 turns resampling off. Set once, before the first read.
    void setRetrievalSampleRate(uint64_t rate);
    uint64_t getRetrievalSampleRate() const;
    bool seek(uint64_t frame);
    void setIncrementalTimeouts(int32_t retryWaitMs, int32_t overallWaitMs);

    // Writes up to count frames (count × channels floats) and returns the
    // number delivered: fewer only at the end of the data (or while a growing
    // file has no more yet). Decoding failures are thrown.
    uint64_t getInterleavedFrames(uint64_t count, float *frames);

protected:
    AudioReadStream();

    // At the file's own rate; see getInterleavedFrames.
    virtual uint64_t getFrames(uint64_t count, float *frames) = 0;
    // Moves to a frame at the file's own rate; whether it did.
    virtual bool performSeek(uint64_t /*frame*/) { return false; }

    bool isResampling() const;

    uint64_t m_channelCount = 0;
    uint64_t m_sampleRate = 0;
    uint64_t m_estimatedFrameCount = 0;
    bool m_seekable = false;
    int32_t m_retryWaitMs = 0;
    int32_t m_overallWaitMs = 0;

private:
    uint64_t getResampledChunk(uint64_t n, float *out);

    uint64_t m_retrievalRate = 0;
    uint64_t m_framesTaken = 0;
    uint64_t m_framesDelivered = 0;
    uint64_t m_framesProduced = 0;  // frames the resampler has put out
    std::unique_ptr<Resampler> m_resampler;
    std::unique_ptr<RingBuffer<float>> m_resampledFrames;
};

// "1 channel", "2 channels": a channel count as messages write it.
std::string channelCountText(uint64_t count);

// Registers the reader T for its extension tags in the read registry.
template <typename T>
class AudioReadStreamBuilder : public ConcreteThingBuilder<T, AudioReadStream, std::string> {
public:
    AudioReadStreamBuilder(const std::string &identifier, const std::vector<std::string> &tags)
        : ConcreteThingBuilder<T, AudioReadStream, std::string>(identifier, tags) {}
};

}  // namespace kestrum
