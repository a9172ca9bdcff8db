// Writer of AAC audio in an MPEG-4 audio container (.m4a) through the
// platform's audio file layer, with the encoder's default bit rate and
// profile.
#pragma once

#include "native/audio/AudioWriteStream.h"

#include <memory>
#include <string>

namespace kestrum {

class CoreAudioWriteStream : public AudioWriteStream {
public:
    // Replaces an existing file. A rate or channel count that AAC cannot
    // carry, or a path that cannot be created, throws FailedToWriteFile.
    explicit CoreAudioWriteStream(Target target);
    // Encodes what is left and finishes the file.
    ~CoreAudioWriteStream() override;

    std::string getError() const override { return m_error; }
    // A refused block throws FileOperationFailed for "encode".
    void putInterleavedFrames(uint64_t count, const float *frames) override;
    void flush() override {}

private:
    struct Encoder;
    std::string m_error;
    std::unique_ptr<Encoder> m_d;
};

}  // namespace kestrum
