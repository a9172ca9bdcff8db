// The abstract writer of one audio file: built for a path, a channel count
// and a rate, it takes interleaved 32-bit float frames in blocks and finishes
// the file when it is destroyed.
#pragma once

#include "native/ThingFactory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrum {

class AudioWriteStream {
public:
    struct Target {
        std::string path;
        uint64_t channelCount = 0;
        uint64_t sampleRate = 0;
    };

    explicit AudioWriteStream(Target target) : m_target(std::move(target)) {}
    // Finishes and closes the file.
    virtual ~AudioWriteStream() = default;
    AudioWriteStream(const AudioWriteStream &) = delete;
    AudioWriteStream &operator=(const AudioWriteStream &) = delete;

    // The text of the writer's most recent failure; empty when none.
    virtual std::string getError() const { return {}; }
    // Writes count frames of channelCount values each, nominally in -1 .. 1.
    virtual void putInterleavedFrames(uint64_t count, const float *frames) = 0;
    // Pushes what has been written so far towards the file, as far as the
    // writer can.
    virtual void flush() = 0;

    const std::string &getPath() const { return m_target.path; }
    uint64_t getChannelCount() const { return m_target.channelCount; }
    uint64_t getSampleRate() const { return m_target.sampleRate; }

private:
    Target m_target;
};

// Registers the writer T for its extension tags in the write registry.
template <typename T>
class AudioWriteStreamBuilder : public ConcreteThingBuilder<T, AudioWriteStream, AudioWriteStream::Target> {
public:
    AudioWriteStreamBuilder(const std::string &identifier, const std::vector<std::string> &tags)
        : ConcreteThingBuilder<T, AudioWriteStream, AudioWriteStream::Target>(identifier, tags) {}
};

}  // namespace kestrum
