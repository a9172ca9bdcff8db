/*
 * Encodes interleaved float frames into a file through the platform's audio file writer, which a
 * private Encoder record keeps together with its last status. The constructor creates the file at
 * the stream's rate and channel count, sets the client format to the same values and then starts
 * writes, in that order. Each failing step stores a message in m_error and throws. Frames go to
 * the writer in pieces, and the destructor closes the file, reporting a failing close on standard
 * error instead of throwing.
 */
#include "native/audio/CoreAudioWriteStream.h"

#include "native/NativeExceptions.h"
#include "native/platform/av_encoder.h"

#include <algorithm>
#include <climits>
#include <iostream>

namespace kestrum {

using platform::AvStatus;
using platform::codestr;

struct CoreAudioWriteStream::Encoder {
    std::unique_ptr<platform::AvAudioFileWriter> file;
    AvStatus status = platform::kAvNoErr;
};

CoreAudioWriteStream::CoreAudioWriteStream(Target target)
    : AudioWriteStream(std::move(target)), m_d(std::make_unique<Encoder>()) {
    const double rate = static_cast<double>(getSampleRate());
    // Clamped so that the cast cannot wrap: 2^32 + 1 channels would otherwise become 1.
    const uint32_t channels = static_cast<uint32_t>(std::min<uint64_t>(getChannelCount(), UINT32_MAX));
    m_d->status = platform::AvAudioFileWriter::create(getPath(), rate, channels, m_d->file);
    if (m_d->status != platform::kAvNoErr) {
        m_error = "CoreAudioWriteStream: Failed to create file: code " + codestr(m_d->status);
        throw FailedToWriteFile(getPath());
    }
    m_d->status = m_d->file->setClientFormat(rate, channels);
    if (m_d->status != platform::kAvNoErr) {
        m_error = "CoreAudioWriteStream: Error in setting client format: code " + codestr(m_d->status);
        m_d->file.reset();
        throw FileOperationFailed(getPath(), "set client format");
    }
    m_d->status = m_d->file->initialiseWrites();
    if (m_d->status != platform::kAvNoErr) {
        m_error = "CoreAudioWriteStream: Error in initialising file writes: code " + codestr(m_d->status);
        m_d->file.reset();
        throw FileOperationFailed(getPath(), "initialise file writes");
    }
}

CoreAudioWriteStream::~CoreAudioWriteStream() {
    if (!m_d->file) return;
    AvStatus status = m_d->file->close();
    if (status != platform::kAvNoErr) {
        std::cerr << "WARNING: CoreAudioWriteStream: Error finishing file \"" << getPath() << "\": code "
                  << codestr(status) << std::endl;
    }
}

void CoreAudioWriteStream::putInterleavedFrames(uint64_t count, const float *frames) {
    if (count == 0 || !m_d->file) return;
    // At least 1, so that the piece size below never divides by zero.
    const uint64_t c = std::max<uint64_t>(getChannelCount(), 1);
    for (uint64_t done = 0; done < count;) {
        // Keeps n times c four-byte floats within UINT32_MAX bytes; with 2 channels a piece holds
        // at most 536870911 frames.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, UINT32_MAX / 4 / c));
        m_d->status = m_d->file->write(frames + done * c, n);
        if (m_d->status != platform::kAvNoErr) {
            m_error = "CoreAudioWriteStream: Error in encoder: code " + codestr(m_d->status);
            throw FileOperationFailed(getPath(), "encode");
        }
        // A refused piece throws before this point, so the pieces before it stay in the file and
        // the rest never go in.
        done += n;
    }
}

}  // namespace kestrum
