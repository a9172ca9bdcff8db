/*
 * Reads an audio file through the platform decoder. The constructor opens the file and takes the
 * title and artist from its info. It then reads the file's format and asks for frames at the
 * file's own rate and channel count, which leaves any resampling to the base class. It records the
 * length when the decoder knows it. Each failure sets m_error and throws. getFrames reads in
 * blocks of at most UINT32_MAX frames, and the status of every platform call is kept in the
 * Decoder alongside the reader and format.
 */
#include "native/audio/CoreAudioReadStream.h"

#include "native/NativeExceptions.h"
#include "native/platform/av_decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kestrum {

using platform::AvStatus;
using platform::codestr;

struct CoreAudioReadStream::Decoder {
    std::unique_ptr<platform::AvAudioFileReader> file;
    AvStatus status = platform::kAvNoErr;
    platform::AvFileFormat format;
};

CoreAudioReadStream::CoreAudioReadStream(std::string path) : m_path(std::move(path)), m_d(std::make_unique<Decoder>()) {
    m_d->status = platform::AvAudioFileReader::open(m_path, m_d->file);
    if (m_d->status != platform::kAvNoErr) {
        // A missing file gets its own kind; any other open status is thrown as an undecodable
        // format, with the numeric code kept only in m_error.
        if (m_d->status == platform::kAvFileNotFound) throw FileNotFound(m_path);
        m_error = "CoreAudioReadStream: Error opening file: code " + codestr(m_d->status);
        throw InvalidFileFormat(m_path, "failed to open audio file");
    }
    if (!m_d->file) {
        m_error = "CoreAudioReadStream: Failed to open file, but no error reported!";
        throw InvalidFileFormat(m_path, "failed to open audio file");
    }

    for (const auto &[key, value] : m_d->file->info()) {
        if (key == "title") m_track = value;
        if (key == "artist") m_artist = value;
    }

    m_d->status = m_d->file->getFileFormat(m_d->format);
    if (m_d->status != platform::kAvNoErr) {
        m_error = "CoreAudioReadStream: Error in getting basic description: code " + codestr(m_d->status);
        m_d->file.reset();
        throw FileOperationFailed(m_path, "get basic description", codestr(m_d->status));
    }
    m_channelCount = m_d->format.channelsPerFrame;
    // A fractional rate is truncated: 44100.7 becomes 44100.
    m_sampleRate = static_cast<uint64_t>(std::trunc(m_d->format.sampleRate));

    m_d->status = m_d->file->setClientFormat(static_cast<double>(m_sampleRate), m_d->format.channelsPerFrame);
    if (m_d->status != platform::kAvNoErr) {
        m_error = "CoreAudioReadStream: Error in setting client format: code " + codestr(m_d->status);
        m_d->file.reset();
        throw FileOperationFailed(m_path, "set client format", codestr(m_d->status));
    }

    int64_t frames = 0;
    // A failed query or a length below 1 leaves the estimate at 0, which callers read as unknown.
    if (m_d->file->getLengthFrames(frames) == platform::kAvNoErr && frames >= 1) {
        m_estimatedFrameCount = static_cast<uint64_t>(frames);
    }
}

CoreAudioReadStream::~CoreAudioReadStream() = default;

uint64_t CoreAudioReadStream::getFrames(uint64_t count, float *frames) {
    // With no channels or no reader, nothing is read and 0 is returned.
    if (count == 0 || m_channelCount == 0 || !m_d->file) return 0;
    uint64_t obtained = 0;
    while (obtained < count) {
        // A request too large for 32 bits is split: 5,000,000,000 frames are read as 4294967295,
        // then 705032705.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - obtained, UINT32_MAX));
        m_d->status = m_d->file->read(n, frames + obtained * m_channelCount);
        if (m_d->status != platform::kAvNoErr) {
            m_error = "CoreAudioReadStream: Error in decoder: code " + codestr(m_d->status);
            throw InvalidFileFormat(m_path, "error in decoder");
        }
        obtained += n;
        // A read that leaves n at 0 ends the loop, so fewer than count frames come back at the end
        // of the data.
        if (n == 0) break;
    }
    return obtained;
}

}  // namespace kestrum
