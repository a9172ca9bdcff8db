/*
 * Encodes interleaved float frames into an Ogg Opus file with libopusenc. The Encoder record owns
 * the comments object and the encoder and destroys both itself, so a throwing constructor and a
 * normal end release them the same way. Its begun flag records whether any piece reached the
 * encoder, and the destructor drains only in that case, before the record frees the encoder.
 */
#include "native/audio/OpusWriteStream.h"

#include "native/NativeExceptions.h"

#include <opusenc.h>

#include <algorithm>
#include <climits>
#include <iostream>

namespace kestrum {

struct OpusWriteStream::Encoder {
    OggOpusComments *comments = nullptr;
    OggOpusEnc *encoder = nullptr;
    bool begun = false;

    ~Encoder() {
        if (encoder) ope_encoder_destroy(encoder);
        if (comments) ope_comments_destroy(comments);
    }
};

OpusWriteStream::OpusWriteStream(Target target) : AudioWriteStream(std::move(target)), m_d(std::make_unique<Encoder>()) {
    // The comments object belongs to the encoder record, which releases it
    // also when opening fails.
    m_d->comments = ope_comments_create();
    const uint64_t channels = getChannelCount();
    // Mapping family 0 covers only mono and stereo; any larger channel count uses family 1.
    const int family = channels <= 2 ? 0 : 1;
    int error = 0;
    if (m_d->comments && getPath().find('\0') == std::string::npos) {
        m_d->encoder = ope_encoder_create_file(getPath().c_str(), m_d->comments, static_cast<opus_int32>(getSampleRate()),
                                               static_cast<int>(channels), family, &error);
    } else {
        // No file is tried without a comments object or with a NUL byte in the path.
        error = m_d->comments ? OPE_CANNOT_OPEN : OPE_ALLOC_FAIL;
    }
    if (error != 0 || !m_d->encoder) {
        // A null encoder that came with no code still reports a nonzero one.
        if (error == 0) error = OPE_INTERNAL_ERROR;
        // Destroyed and nulled here, so that the Encoder destructor does not destroy it a second
        // time.
        if (m_d->encoder) ope_encoder_destroy(m_d->encoder);
        m_d->encoder = nullptr;
        m_error = "OpusWriteStream: Unable to open file for writing (error code " + std::to_string(error) + ")";
        std::cerr << m_error << std::endl;
        throw FailedToWriteFile(getPath());
    }
}

OpusWriteStream::~OpusWriteStream() {
    if (m_d->encoder && m_d->begun) {
        int r = ope_encoder_drain(m_d->encoder);
        if (r != 0) std::cerr << "WARNING: ope_encoder_drain failed (error code " << r << ")" << std::endl;
    }
}

void OpusWriteStream::putInterleavedFrames(uint64_t count, const float *frames) {
    if (count == 0 || !m_d->encoder) return;
    const uint64_t c = std::max<uint64_t>(getChannelCount(), 1);
    // The encoder counts frames in int: larger blocks go in pieces.
    const uint64_t piece = static_cast<uint64_t>(INT_MAX) / c;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(count - done, piece);
        int r = ope_encoder_write_float(m_d->encoder, frames + done * c, static_cast<int>(n));
        if (r != 0) {
            m_error = "OpusWriteStream: Failed to write frames to encoder (error code " + std::to_string(r) + ")";
            std::cerr << m_error << std::endl;
            throw FileOperationFailed(getPath(), "encode");
        }
        // Set only after an accepted piece, so a stream whose every block was refused is not
        // drained.
        m_d->begun = true;
        done += n;
    }
}

}  // namespace kestrum
