/*
 * Does the per-block work of a device callback. Interleaved input is split into per-channel
 * buffers, converted to the target's channel count and passed to the record target. Samples
 * fetched from the playback source are converted to the output count, scaled by gain and balance,
 * and interleaved into the output. Peak levels are reported each way. The buffers are sized to the
 * widest channel count in the layout and grow when a block is longer. Short deliveries and the
 * scheduling outcome are only recorded in atomics during processing, and report turns those
 * records into log lines.
 */
#include "native/device/BlockProcessor.h"

#include "native/NativeAbort.h"
#include "native/device/DeviceLog.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <utility>

namespace kestrum {

// Balance attenuates only one side. A positive balance lowers channel 0, a negative one lowers
// channel 1 when there are at least two channels, and every other channel gets plain gain. With
// gain 0.8 and balance 0.25, channel 0 gets 0.6 and channel 1 gets 0.8.
float Gains::gainFor(float gain, float balance, int count, int channel) {
    if (channel == 0 && balance > 0.0f) return gain * (1.0f - balance);
    if (channel == 1 && count >= 2 && balance < 0.0f) return gain * (1.0f + balance);
    return gain;
}

std::vector<float> Gains::gainsFor(float gain, float balance, int count) {
    // A negative count gives an empty vector.
    std::vector<float> gains(static_cast<size_t>(std::max(count, 0)));
    for (int c = 0; c < count; ++c) gains[static_cast<size_t>(c)] = gainFor(gain, balance, count, c);
    return gains;
}

// A negative length becomes 0. Each channel array is zeroed, and m_pointers lists the same
// pointers in channel order.
ChannelBuffers::ChannelBuffers(int channels, int length) : m_length(std::max(length, 0)) {
    for (int c = 0; c < channels; ++c) {
        float *p = allocateOrAbort<float>(static_cast<size_t>(m_length), "ChannelBuffers");
        std::fill(p, p + m_length, 0.0f);
        m_arrays.emplace_back(p);
        m_pointers.push_back(p);
    }
}

// The overlap of the old contents is kept and everything else is zero. Going from 2×256 to 4×512
// copies channels 0–1 over frames 0–255.
ChannelBuffers reallocate_and_zero_extend_channels(const ChannelBuffers &old, int newChannels, int newLength) {
    ChannelBuffers fresh(newChannels, newLength);
    const int channels = std::min(old.channels(), fresh.channels());
    const int length = std::min(old.length(), fresh.length());
    for (int c = 0; c < channels; ++c) std::copy(old[c], old[c] + length, fresh[c]);
    return fresh;
}

// Channel mapping works in place, so the buffers must hold the widest of the four counts.
int ChannelLayout::largest() const { return std::max({source, target, input, output}); }

namespace {

const std::string prefix = "PortAudioIO: ";

// Makes to channels out of the from channels in buffers: the mean for one,
// copies of a single channel for several, silence for channels beyond those
// given.
void mapChannels(const ChannelBuffers &buffers, int from, int to, int frames) {
    // When two or more channels are wanted and at least as many are given, the first to channels
    // already hold the data, so 6 to 2 simply drops channels 2–5.
    if (to >= 2 && from >= to) return;
    if (to == 1) {
        float *out = buffers[0];
        if (from < 1) {
            std::fill(out, out + frames, 0.0f);
            return;
        }
        // A downmix to one channel averages, so two channels at 0.4 and -0.2 give 0.1.
        const float scale = 1.0f / static_cast<float>(from);
        for (int i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < from; ++c) sum += buffers[c][i];
            out[i] = sum * scale;
        }
    } else if (from == 1) {
        // For example, mono to stereo copies channel 0 into channel 1.
        for (int c = 1; c < to; ++c) std::copy(buffers[0], buffers[0] + frames, buffers[c]);
    } else if (from < to) {
        // With several channels given and more wanted, the extra channels are silenced.
        for (int c = std::max(from, 0); c < to; ++c) std::fill(buffers[c], buffers[c] + frames, 0.0f);
    }
}

float peak(const float *samples, int frames) {
    float p = 0.0f;
    for (int i = 0; i < frames; ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
}

// Left and right peaks of the first channels; right is left for one channel.
std::pair<float, float> peakLevels(const ChannelBuffers &buffers, int channels, int frames) {
    // A channel count below 1 reports silence.
    if (channels < 1) return {0.0f, 0.0f};
    const float left = peak(buffers[0], frames);
    return {left, channels == 1 ? left : peak(buffers[1], frames)};
}

}  // namespace

void BlockProcessor::allocate(int frames) { m_buffers = ChannelBuffers(m_layout.largest(), frames); }

void BlockProcessor::process(const float *input, float *output, int frames, float gain, float balance) {
    // A non-positive frame count leaves the output untouched.
    if (frames <= 0) return;
    // With neither application side present, the interleaved output (output channels × frames) is
    // silenced.
    if (!m_source && !m_target) {
        if (output) std::fill(output, output + static_cast<size_t>(m_layout.output) * frames, 0.0f);
        return;
    }
    // Growth happens here when a block is longer or the layout wider than the buffers. It keeps
    // the existing contents and never shrinks.
    if (frames > m_buffers.length() || m_layout.largest() > m_buffers.channels()) {
        m_buffers = reallocate_and_zero_extend_channels(m_buffers, std::max(m_buffers.channels(), m_layout.largest()),
                                                        std::max(m_buffers.length(), frames));
    }
    // Both sides share m_buffers, so recording must hand its data to the target before playback
    // overwrites those buffers.
    if (input && m_target) recordSide(input, frames);
    if (output) playbackSide(output, frames, gain, balance);
}

void BlockProcessor::recordSide(const float *input, int frames) {
    const int ic = m_layout.input;
    const int tc = m_layout.target;
    for (int c = 0; c < ic; ++c) {
        float *b = m_buffers[c];
        // In interleaved input, frame i of channel c sits at i*ic+c, so with ic=2, frame 3 of
        // channel 1 is at index 7.
        for (int i = 0; i < frames; ++i) b[i] = input[static_cast<size_t>(i) * ic + c];
    }
    mapChannels(m_buffers, ic, tc, frames);
    // The levels are measured after mapping, so they describe what the target receives.
    const auto [left, right] = peakLevels(m_buffers, tc, frames);
    m_target->putSamples(m_buffers.data(), tc, frames);
    m_target->setInputLevels(left, right);
}

void BlockProcessor::playbackSide(float *output, int frames, float gain, float balance) {
    const int sc = m_layout.source;
    const int oc = m_layout.output;
    if (!m_source) {
        std::fill(output, output + static_cast<size_t>(oc) * frames, 0.0f);
        return;
    }
    // Clamping to [0, frames] keeps an out-of-range return from making the loops below index
    // outside the block.
    const int got = std::clamp(m_source->getSourceSamples(m_buffers.data(), sc, frames), 0, frames);
    if (got < frames) {
        noteShortDelivery(frames, got);
        // The unfilled tail is zeroed, so with frames 512 and got 400 the last 112 frames play as
        // silence.
        for (int c = 0; c < sc; ++c) std::fill(m_buffers[c] + got, m_buffers[c] + frames, 0.0f);
    }
    mapChannels(m_buffers, sc, oc, frames);
    for (int c = 0; c < oc; ++c) {
        // Gain is applied per output channel after mapping, so balance acts on the device's
        // channels.
        const float g = Gains::gainFor(gain, balance, oc, c);
        float *b = m_buffers[c];
        for (int i = 0; i < frames; ++i) b[i] *= g;
    }
    // The peaks are taken after gain, so the levels reflect what is played.
    const auto [left, right] = peakLevels(m_buffers, oc, frames);
    for (int c = 0; c < oc; ++c) {
        const float *b = m_buffers[c];
        for (int i = 0; i < frames; ++i) output[static_cast<size_t>(i) * oc + c] = b[i];
    }
    m_source->setOutputLevels(left, right);
}

void BlockProcessor::noteShortDelivery(int requested, int received) {
    m_lastRequested.store(requested, std::memory_order_relaxed);
    m_lastReceived.store(received, std::memory_order_relaxed);
    // The release increment pairs with the acquire exchange in report, which then sees the request
    // and receipt stored before that increment.
    m_shortDeliveries.fetch_add(1, std::memory_order_release);
}

void BlockProcessor::raisePriorityOnce() {
    // The attempt happens once per processor and applies to the calling thread with SCHED_RR
    // priority 20. The outcome is stored for report.
    if (m_priorityTried) return;
    m_priorityTried = true;
    sched_param param{};
    param.sched_priority = 20;
    const bool set = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    m_scheduling.store(set ? Set : NotSet, std::memory_order_relaxed);
}

void BlockProcessor::report() {
    const int scheduling = m_scheduling.load(std::memory_order_relaxed);
    // The scheduling outcome is logged once, and only after raisePriorityOnce has run.
    if (scheduling != NotTried && !m_schedulingReported) {
        m_schedulingReported = true;
        Log::log(prefix + (scheduling == Set ? "NOTE: successfully set RT scheduling class"
                                             : "NOTE: couldn't set RT scheduling class"));
    }
    // Exchanging the count with 0 makes each report cover only the short deliveries since the
    // previous one. The requested and received figures are from the latest of them.
    const int shortDeliveries = m_shortDeliveries.exchange(0, std::memory_order_acquire);
    if (shortDeliveries > 0) {
        Log::log(prefix + "WARNING: requested " + std::to_string(m_lastRequested.load(std::memory_order_relaxed)) +
                 " from application source, received only " +
                 std::to_string(m_lastReceived.load(std::memory_order_relaxed)));
    }
    if (shortDeliveries > 1) {
        Log::log(prefix + "WARNING: " + std::to_string(shortDeliveries) + " short deliveries since last report");
    }
    // The failed-block count is likewise reset at each report.
    const int failed = m_failedBlocks.exchange(0, std::memory_order_relaxed);
    if (failed > 0) {
        Log::log(prefix + "ERROR: " + std::to_string(failed) + " block(s) failed in the audio callback and were played as silence");
    }
}

}  // namespace kestrum
