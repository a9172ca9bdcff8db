/*
 * Feeds the device from a producer loop. runFillThread repeats passes under the mutex: each waits
 * up to a second for a wake from the device side, creates the ring buffers once the device rate is
 * known, and asks ksaio_sample_callback for as many interleaved double frames as every ring has
 * room for, storing them per channel as float. The device thread reads the published ring set
 * without taking the mutex and wakes the loop only when it can lock without waiting. The loop
 * stops once done is set and channel 0's ring is drained.
 */
#include "native/device/KsAioPlaybackSource.h"

#include "native/device/AudioFactory.h"
#include "native/ks_device.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <utility>

namespace kestrum {

namespace {

foundation::Result<std::unique_ptr<SystemPlaybackTarget>> defaultTarget(ApplicationPlaybackSource &source) {
    return AudioFactory::createCallbackPlayTarget(&source, AudioFactory::Preference{});
}

}  // namespace

KsAioPlaybackSource::KsAioPlaybackSource(std::string clientName, int applicationSampleRate)
    : KsAioPlaybackSource(std::move(clientName), applicationSampleRate, defaultTarget) {}

KsAioPlaybackSource::KsAioPlaybackSource(std::string clientName, int applicationSampleRate,
                                         const TargetMaker &makeTarget)
    : m_clientName(std::move(clientName)), m_applicationSampleRate(applicationSampleRate) {
    // On failure the source stays usable but has no target, so runFillThread returns at once; the
    // error text gains the factory's reason only when that reason is non-empty.
    foundation::Result<std::unique_ptr<SystemPlaybackTarget>> made = makeTarget(*this);
    if (made) {
        m_target = std::move(made).value();
        return;
    }
    m_errorText = "Failed to open audio playback target";
    if (!made.error().empty()) m_errorText += ": " + made.error();
    std::cerr << m_errorText << std::endl;
}

KsAioPlaybackSource::~KsAioPlaybackSource() { closeTarget(); }

void KsAioPlaybackSource::suspendTarget() {
    if (m_target) m_target->suspend();
}

void KsAioPlaybackSource::resumeTarget() {
    if (m_target) m_target->resume();
}

void KsAioPlaybackSource::closeTarget() {
    if (!m_target) return;
    m_target->suspend();
    m_target.reset();
}

void KsAioPlaybackSource::runFillThread(int tag) {
    if (!m_target) return;
    // Done is reset so each run starts afresh; Conversion holds one scratch vector per channel,
    // grown on demand and reused across passes.
    m_done = 0;
    Conversion conversion(channelCount);
    while (fillPass(tag, conversion)) {
    }
}

// One pass under the lock; false when playback has ended.
bool KsAioPlaybackSource::fillPass(int tag, Conversion &conversion) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends when done was set and the device has drained channel 0, or when done was set before any
    // ring existed.
    if (m_done && (!m_ringBuffers || (*m_ringBuffers)[0]->getReadSpace() == 0)) return false;
    // Woken by getSourceSamples after a device block, or after one second, so ring creation and
    // the done check are retried even when the device pulls nothing.
    m_wake.wait_for(lock, std::chrono::seconds(1));
    // Returning true keeps the loop going until the device has reported a rate.
    if (!m_ringBuffers && !createRingBuffers()) return true;
    const int frames = writableFrames();
    if (frames == 0 || m_done) return true;
    const double *result = ksaio_sample_callback(tag, channelCount, frames, &m_done);
    // When the callback sets done, the block it returned with it is not stored; from then on the
    // loop only waits for the rings to drain.
    if (m_done || !result) return true;
    store(result, frames, conversion);
    return true;
}

bool KsAioPlaybackSource::createRingBuffers() {
    const int rate = getSystemSampleRate();
    if (rate < 1) {
        std::cerr << "no sample rate available yet, waiting..." << std::endl;
        return false;
    }
    auto buffers = std::make_unique<RingBuffers>();
    for (int c = 0; c < channelCount; ++c) buffers->push_back(std::make_unique<RingBuffer<float>>(rate));
    m_ringBuffers = std::move(buffers);
    // Published only after every ring is in place; the release pairs with the acquire in
    // getSourceSamples so the device never sees a partial set, while m_ringBuffers keeps
    // ownership.
    m_published.store(m_ringBuffers.get(), std::memory_order_release);
    return true;
}

int KsAioPlaybackSource::writableFrames() const {
    int frames = (*m_ringBuffers)[0]->getWriteSpace();
    // The minimum over all rings lets every channel take the same frame count, keeping the
    // channels aligned.
    for (const auto &b : *m_ringBuffers) frames = std::min(frames, b->getWriteSpace());
    return frames;
}

void KsAioPlaybackSource::store(const double *interleaved, int frames, Conversion &conversion) {
    for (int c = 0; c < channelCount; ++c) {
        std::vector<float> &channel = conversion[static_cast<size_t>(c)];
        if (channel.size() < static_cast<size_t>(frames)) channel.resize(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            channel[static_cast<size_t>(i)] = static_cast<float>(interleaved[static_cast<size_t>(i) * channelCount + c]);
        }
        (*m_ringBuffers)[static_cast<size_t>(c)]->write(channel.data(), frames);
    }
}

int KsAioPlaybackSource::getSourceSamples(float *const *samples, int, int frames) {
    int got = 0;
    // Reads the smallest read space over all rings: with 512 frames asked and rings holding 480
    // and 470, got is 470 for both channels. Samples past got are left untouched.
    if (const RingBuffers *buffers = m_published.load(std::memory_order_acquire); buffers && frames > 0) {
        got = frames;
        for (const auto &b : *buffers) got = std::min(got, b->getReadSpace());
        for (int c = 0; c < channelCount && got > 0; ++c) (*buffers)[static_cast<size_t>(c)]->read(samples[c], got);
    }
    // try_lock keeps the real-time thread from blocking. If the fill loop holds the mutex, the
    // wake is skipped and the loop falls back on its one-second timeout.
    if (m_mutex.try_lock()) {
        m_wake.notify_all();
        m_mutex.unlock();
    }
    return got;
}

}  // namespace kestrum
