// Reader of Ogg Opus files through opusfile. Frames are always delivered at
// 48000 per second; title and artist come from the comment tags. Chained
// files whose links have other channel counts than the first are reshaped to
// the first link's channel count. Not seekable.
#pragma once

#include "native/audio/AudioReadStream.h"

#include <memory>
#include <string>

namespace kestrum {

class OpusReadStream : public AudioReadStream {
public:
    explicit OpusReadStream(std::string path);
    ~OpusReadStream() override;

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

// Reshapes k frames of inChannels interleaved channels into outChannels:
// mono is the mean of the inputs, a mono input goes to every output, stereo
// keeps left and right of the Ogg Opus 3- and 5-or-more-channel orders, and
// otherwise the first channels are copied and the rest are silent.
void reconfigureChannels(const float *in, int inChannels, float *out, int outChannels, int frames);

}  // namespace kestrum
