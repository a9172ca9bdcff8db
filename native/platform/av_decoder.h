// Reading audio files of the compressed and container formats (AIFF, AU, CAF,
// MP3, MPEG-4, QuickTime, AVI, ...) over FFmpeg's libavformat, libavcodec and
// libswresample. The file's best audio stream is decoded and delivered as
// interleaved 32-bit float frames in the client format (by default the
// file's own rate and channel count).
#pragma once

#include "native/platform/av_status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrum::platform {

struct AvFileFormat {
    double sampleRate = 0.0;
    uint32_t channelsPerFrame = 0;
};

class AvAudioFileReader {
public:
    // Opens the file at path (always as a local file, never as a URL) and
    // prepares the decoder of its audio stream. A missing file gives
    // kAvFileNotFound; on any failure out stays empty.
    static AvStatus open(const std::string &path, std::unique_ptr<AvAudioFileReader> &out);

    ~AvAudioFileReader();
    AvAudioFileReader(const AvAudioFileReader &) = delete;
    AvAudioFileReader &operator=(const AvAudioFileReader &) = delete;

    // The text entries of the file's information: those of the audio stream,
    // then those of the container, in file order (keys such as "title" and
    // "artist" are FFmpeg's generic lower-case names).
    std::vector<std::pair<std::string, std::string>> info() const;

    AvStatus getFileFormat(AvFileFormat &format) const;

    // The frames that read delivers: interleaved 32-bit floats at sampleRate
    // (rounded to an integer) with the given channel count. Both must be
    // positive.
    AvStatus setClientFormat(double sampleRate, uint32_t channels);

    // The file's length in frames at its own rate, as far as the container
    // tells it (kAvUnknownLength when it does not).
    AvStatus getLengthFrames(int64_t &frames) const;

    // Decodes up to frames frames into out (frames × client channels floats)
    // and sets frames to the number delivered: fewer only at the end of the
    // stream, 0 after it.
    AvStatus read(uint32_t &frames, float *out);

private:
    struct Impl;
    explicit AvAudioFileReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace kestrum::platform
