#include "native/audio/AudioReadStream.h"

#include "native/Resampler.h"
#include "native/RingBuffer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace kestrum {

namespace {

// Resampled reads are cut into chunks of at most this many samples, so that
// the temporary blocks stay bounded.
constexpr uint64_t chunkSamples = 1000000;

// The input one resampler block takes, at most: a chunk's output at a ratio
// of 1/16 (from 384 kHz to 24 kHz). A header may claim any rate; without the
// bound a file said to be at 1 GHz asked for 43,000 input frames per output
// frame, gigabytes for one chunk.
constexpr uint64_t inputSamples = 16 * chunkSamples;

// Room beyond the expected output of a resampler block: the filter may
// produce a few frames more than input × ratio in one block.
constexpr uint64_t outputMargin = 64;

}  // namespace

AudioReadStream::AudioReadStream() = default;

AudioReadStream::~AudioReadStream() = default;

bool AudioReadStream::isResampling() const {
    return m_retrievalRate != 0 && m_retrievalRate != m_sampleRate && m_channelCount != 0;
}

bool AudioReadStream::isSeekable() const {
    if (isResampling() || m_channelCount == 0) return false;
    return m_seekable;
}

uint64_t AudioReadStream::getEstimatedFrameCount() const {
    if (!isResampling()) return m_estimatedFrameCount;
    if (m_sampleRate == 0) return 0;
    double frames = static_cast<double>(m_estimatedFrameCount) * static_cast<double>(m_retrievalRate) /
                    static_cast<double>(m_sampleRate);
    return static_cast<uint64_t>(std::round(frames));
}

void AudioReadStream::setRetrievalSampleRate(uint64_t rate) {
    if (rate > maxRetrievalRate) {
        std::cerr << "WARNING: unsupported sample rate " << rate << ", clamping to " << maxRetrievalRate << std::endl;
        rate = maxRetrievalRate;
    }
    m_retrievalRate = rate;
}

uint64_t AudioReadStream::getRetrievalSampleRate() const {
    return m_retrievalRate == 0 ? m_sampleRate : m_retrievalRate;
}

bool AudioReadStream::seek(uint64_t frame) {
    if (isResampling() || m_channelCount == 0 || !m_seekable) return false;
    return performSeek(frame);
}

void AudioReadStream::setIncrementalTimeouts(int32_t retryWaitMs, int32_t overallWaitMs) {
    m_retryWaitMs = retryWaitMs;
    m_overallWaitMs = overallWaitMs;
}

uint64_t AudioReadStream::getInterleavedFrames(uint64_t count, float *frames) {
    if (!isResampling()) return getFrames(count, frames);
    const uint64_t limit = std::max<uint64_t>(1, chunkSamples / m_channelCount);
    uint64_t done = 0;
    while (done < count) {
        uint64_t n = std::min(count - done, limit);
        uint64_t got = getResampledChunk(n, frames + done * m_channelCount);
        if (got < n) return done + got;
        done += got;
    }
    return count;
}

uint64_t AudioReadStream::getResampledChunk(uint64_t n, float *out) {
    // Without a file rate there is no ratio to resample by.
    if (m_sampleRate == 0) return 0;
    const uint64_t c = m_channelCount;
    const double ratio = static_cast<double>(m_retrievalRate) / static_cast<double>(m_sampleRate);
    const int wanted = static_cast<int>(c * n);

    if (!m_resampler) {
        Resampler::Parameters params;
        params.quality = Resampler::FastestTolerable;
        params.dynamism = Resampler::RatioMostlyFixed;
        params.ratioChange = Resampler::SmoothRatioChange;
        params.initialSampleRate = static_cast<double>(m_sampleRate);
        params.maxBufferSize = 0;
        params.debugLevel = 0;
        m_resampler = std::make_unique<Resampler>(params, static_cast<int>(c));
        m_resampledFrames = std::make_unique<RingBuffer<float>>(wanted);
    }

    // Makes room for at least extra more samples, keeping what is held.
    auto ensureWriteSpace = [this](int extra) {
        if (m_resampledFrames->getWriteSpace() >= extra) return;
        int held = m_resampledFrames->getReadSpace();
        int size = held + m_resampledFrames->getWriteSpace();
        auto grown = std::make_unique<RingBuffer<float>>(size + extra);
        std::vector<float> moved(static_cast<size_t>(held));
        m_resampledFrames->read(moved.data(), held);
        grown->write(moved.data(), held);
        m_resampledFrames = std::move(grown);
    };

    std::vector<float> inBlock;
    std::vector<float> outBlock;
    while (m_resampledFrames->getReadSpace() < wanted) {
        const int held = m_resampledFrames->getReadSpace();
        uint64_t need = static_cast<uint64_t>(std::ceil(static_cast<double>(wanted - held) / (ratio * static_cast<double>(c))));
        need = std::clamp<uint64_t>(need, 1, std::max<uint64_t>(1, inputSamples / c));
        inBlock.resize(static_cast<size_t>(need * c));
        const uint64_t got = getFrames(need, inBlock.data());
        m_framesTaken += got;
        const bool final = got < need;
        // A final block runs even without input: a read that took exactly
        // the last input frame learns of the end only from the next, empty,
        // block, and the tail the filter still holds comes out then.
        if (got >= 1 || final) {
            // Room for this block's share, and at the end for the tail that
            // the filter still holds (the stream's whole output is about the
            // input times the ratio).
            uint64_t space = static_cast<uint64_t>(std::ceil(static_cast<double>(got) * ratio)) + outputMargin;
            if (final) {
                uint64_t total = static_cast<uint64_t>(std::llround(static_cast<double>(m_framesTaken) * ratio));
                if (total > m_framesProduced) space = std::max(space, total - m_framesProduced + outputMargin);
            }
            outBlock.resize(static_cast<size_t>(space * c));
            int produced = m_resampler->resampleInterleaved(outBlock.data(), static_cast<int>(space), inBlock.data(),
                                                            static_cast<int>(got), ratio, final);
            produced = std::max(produced, 0);
            m_framesProduced += static_cast<uint64_t>(produced);
            ensureWriteSpace(produced * static_cast<int>(c));
            m_resampledFrames->write(outBlock.data(), produced * static_cast<int>(c));
        }
        if (final) {
            int missing = wanted - m_resampledFrames->getReadSpace();
            if (missing > 0) {
                ensureWriteSpace(missing);
                m_resampledFrames->zero(missing);
            }
            break;
        }
    }

    // Never deliver more than the input taken so far times the ratio: the
    // zeros appended at the end only fill up to that total.
    double availableFrames = std::trunc(static_cast<double>(m_framesTaken) * ratio - static_cast<double>(m_framesDelivered));
    if (availableFrames < 0) availableFrames = 0;
    uint64_t available = static_cast<uint64_t>(availableFrames);
    int toRead = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(wanted), available * c));
    int read = m_resampledFrames->read(out, toRead);
    uint64_t frames = static_cast<uint64_t>(read) / c;
    m_framesDelivered += frames;
    return frames;
}

std::string channelCountText(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " channel" : " channels");
}

}  // namespace kestrum
