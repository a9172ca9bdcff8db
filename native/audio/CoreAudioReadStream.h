// Reader of the compressed and container formats that the platform's audio
// file layer decodes (AIFF, AU, AVI, MPEG-4 audio, QuickTime, MP3, CAF, ...):
// the layer delivers interleaved 32-bit float frames at the file's own rate,
// and the stream adds title and artist from the file's information. Not
// seekable.
#pragma once

#include "native/audio/AudioReadStream.h"

#include <memory>
#include <string>

namespace kestrum {

class CoreAudioReadStream : public AudioReadStream {
public:
    explicit CoreAudioReadStream(std::string path);
    ~CoreAudioReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override { return m_track; }
    std::string getArtistName() const override { return m_artist; }

protected:
    uint64_t getFrames(uint64_t count, float *frames) override;

private:
    struct Decoder;
    std::string m_path;
    std::string m_error;
    std::string m_track;
    std::string m_artist;
    std::unique_ptr<Decoder> m_d;
};

}  // namespace kestrum
