// Writing AAC audio in an MPEG-4 audio container (.m4a) over FFmpeg's
// libavformat and libavcodec, with the encoder's default settings (bit rate,
// profile). The caller supplies interleaved 32-bit float frames; the file is
// finished (remaining audio encoded, index written) when it is closed.
#pragma once

#include "native/platform/av_status.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrum::platform {

class AvAudioFileWriter {
public:
    // Sets up the encoder for the rate and channel count (a rate or count
    // that AAC cannot carry fails here, before anything touches the file
    // system) and creates the file, replacing an existing one. On any failure
    // out stays empty and no file is created.
    static AvStatus create(const std::string &path, double sampleRate, uint32_t channels,
                           std::unique_ptr<AvAudioFileWriter> &out);

    // Closes the file when close has not been called.
    ~AvAudioFileWriter();
    AvAudioFileWriter(const AvAudioFileWriter &) = delete;
    AvAudioFileWriter &operator=(const AvAudioFileWriter &) = delete;

    // The format of the frames that write takes: only interleaved floats at
    // the file's own rate and channel count are accepted.
    AvStatus setClientFormat(double sampleRate, uint32_t channels);

    // Writes the container's header; required once before the first write.
    AvStatus initialiseWrites();

    // Encodes count frames (count × channels interleaved floats).
    AvStatus write(const float *frames, uint32_t count);

    // Encodes what is still buffered, writes the container's index and closes
    // the file. Later calls do nothing and return kAvNoErr.
    AvStatus close();

private:
    struct Impl;
    explicit AvAudioFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace kestrum::platform
