// Writer of Ogg Opus files through libopusenc. The encoder takes any input
// rate and converts it itself; no comment tags are written.
#pragma once

#include "native/audio/AudioWriteStream.h"

#include <memory>
#include <string>

namespace kestrum {

class OpusWriteStream : public AudioWriteStream {
public:
    explicit OpusWriteStream(Target target);
    // Drains the encoder when anything was written, then closes the file.
    ~OpusWriteStream() override;

    std::string getError() const override { return m_error; }
    // A frame block the encoder refuses throws FileOperationFailed for
    // "encode"; the writer stays usable.
    void putInterleavedFrames(uint64_t count, const float *frames) override;
    // The encoder decides when pages reach the file.
    void flush() override {}

private:
    struct Encoder;
    std::string m_error;
    std::unique_ptr<Encoder> m_d;
};

}  // namespace kestrum
