/*
 * Decodes Ogg Opus files with opusfile into interleaved floats at one fixed channel count. The
 * constructor opens the file, takes title and artist from the comment tags, and reads the channel
 * count and total length; the rate is fixed at 48000. getFrames first hands out frames left in the
 * Decoder's pending buffer. It then decodes packets into the block buffer, reshapes each one
 * through reconfigureChannels into the caller's buffer, and keeps any surplus as the new pending
 * frames.
 */
#include "native/audio/OpusReadStream.h"

#include "native/NativeExceptions.h"

#include <opusfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrum {

struct OpusReadStream::Decoder {
    OggOpusFile *file = nullptr;
    std::vector<float> block;    // one decoded packet, in its link's channel count
    std::vector<float> pending;  // reshaped frames decoded beyond a request
    // Both counters count frames, not samples; pending is used up once pendingPos reaches
    // pendingFrames.
    uint64_t pendingFrames = 0;
    uint64_t pendingPos = 0;
};

void reconfigureChannels(const float *in, int inChannels, float *out, int outChannels, int frames) {
    const int l = inChannels;
    const int c = outChannels;
    for (int f = 0; f < frames; ++f) {
        const float *src = in + static_cast<size_t>(f) * l;
        float *dst = out + static_cast<size_t>(f) * c;
        if (l == c) {
            std::copy(src, src + l, dst);
        } else if (c == 1) {
            float sum = 0.0f;
            for (int i = 0; i < l; ++i) sum += src[i];
            dst[0] = sum / static_cast<float>(l);
        } else if (l == 1) {
            std::fill(dst, dst + c, src[0]);
        } else if (c == 2 && (l == 3 || l >= 5)) {
            dst[0] = src[0];
            dst[1] = src[2];
        } else if (l == 2 && (c == 3 || c >= 5)) {
            std::fill(dst, dst + c, 0.0f);
            dst[0] = src[0];
            dst[2] = src[1];
        } else {
            // For example, 4 inputs to 2 outputs copy channels 0 and 1, and 2 inputs to 4 outputs
            // copy both inputs and silence channels 2 and 3.
            const int n = std::min(l, c);
            std::copy(src, src + n, dst);
            std::fill(dst + n, dst + c, 0.0f);
        }
    }
}

OpusReadStream::OpusReadStream(std::string path) : m_path(std::move(path)), m_d(std::make_unique<Decoder>()) {
    // c_str would cut a path short at a NUL byte, so such a path is refused as not found before
    // anything is opened.
    if (m_path.find('\0') != std::string::npos) throw FileNotFound(m_path);
    int e = 0;
    m_d->file = op_open_file(m_path.c_str(), &e);
    if (e != 0 || !m_d->file) {
        m_error = "OpusReadStream: Unable to open file (error code " + std::to_string(e) + ")";
        if (m_d->file) op_free(m_d->file);
        m_d->file = nullptr;
        // Only OP_EFAULT is reported as a missing file; every other code counts as a bad format.
        if (e == OP_EFAULT) throw FileNotFound(m_path);
        throw InvalidFileFormat(m_path, "failed to open audio file");
    }

    if (const OpusTags *tags = op_tags(m_d->file, -1)) {
        for (int i = 0; i < tags->comments; ++i) {
            const char *text = tags->user_comments[i];
            const int length = tags->comment_lengths[i];
            if (!text || length < 0) continue;
            // Built from the given length, so it does not depend on a terminating NUL.
            std::string comment(text, static_cast<size_t>(length));
            size_t eq = comment.find('=');
            if (eq == std::string::npos) continue;
            std::string key = comment.substr(0, eq);
            // Keys match only in lower case, and a later duplicate replaces an earlier one.
            if (key == "title") m_track = comment.substr(eq + 1);
            if (key == "artist") m_artist = comment.substr(eq + 1);
        }
    }

    int channels = op_channel_count(m_d->file, -1);
    m_channelCount = channels > 0 ? static_cast<uint64_t>(channels) : 0;
    m_sampleRate = 48000;
    ogg_int64_t total = op_pcm_total(m_d->file, -1);
    m_estimatedFrameCount = (total < 1 || m_channelCount == 0) ? 0 : static_cast<uint64_t>(total);
}

OpusReadStream::~OpusReadStream() {
    if (m_d && m_d->file) op_free(m_d->file);
}

uint64_t OpusReadStream::getFrames(uint64_t count, float *frames) {
    if (count == 0 || !m_d->file || m_channelCount == 0) return 0;
    const uint64_t c = m_channelCount;
    uint64_t obtained = 0;

    // Frames left over from a block that held more than the last call asked for.
    if (m_d->pendingPos < m_d->pendingFrames) {
        const uint64_t k = std::min(count, m_d->pendingFrames - m_d->pendingPos);
        std::copy_n(m_d->pending.data() + m_d->pendingPos * c, k * c, frames);
        m_d->pendingPos += k;
        obtained += k;
    }

    // One call decodes at most one packet (120 ms, 5760 frames) of one link.
    // Whatever that link's channel count, the block is reshaped to the
    // stream's; frames beyond the request wait for the next call.
    constexpr uint64_t packetFrames = 5760;
    // The size is in samples for c channels. op_read_float returns no more frames than fit at the
    // link's own channel count, so a 6-channel link in a stereo stream yields at most 1920 frames
    // per read.
    m_d->block.resize(static_cast<size_t>(packetFrames * c));
    while (obtained < count) {
        int link = -1;
        const int n = op_read_float(m_d->file, m_d->block.data(), static_cast<int>(m_d->block.size()), &link);
        if (n == OP_HOLE) continue;
        // End of stream: the call returns fewer frames than were asked for, possibly 0.
        if (n == 0) break;
        if (n < 0) {
            m_error = "OpusReadStream: Failed to read from file (error code " + std::to_string(n) + ")";
            throw InvalidFileFormat(m_path, "error in decoder");
        }
        const OpusHead *head = op_head(m_d->file, link);
        const int l = head ? head->channel_count : static_cast<int>(c);
        const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), count - obtained);
        reconfigureChannels(m_d->block.data(), l, frames + obtained * c, static_cast<int>(c), static_cast<int>(k));
        obtained += k;
        // For example, a request for 1000 frames with nothing pending takes a 960-frame packet
        // whole; the next packet gives 40 and leaves 920 pending. pending is refilled only after
        // it has been emptied, because a request that the leftovers alone satisfy never enters
        // this loop.
        if (static_cast<uint64_t>(n) > k) {
            const uint64_t rest = static_cast<uint64_t>(n) - k;
            m_d->pending.resize(static_cast<size_t>(rest * c));
            reconfigureChannels(m_d->block.data() + k * static_cast<uint64_t>(l), l, m_d->pending.data(),
                                static_cast<int>(c), static_cast<int>(rest));
            m_d->pendingFrames = rest;
            m_d->pendingPos = 0;
        }
    }
    return obtained;
}

}  // namespace kestrum
