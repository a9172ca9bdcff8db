/*
 * Routes the C entry point ksaio_sample_callback to a callback installed under a tag in one
 * mutex-guarded, process-wide map, and gives the log capture, watchdog and fake source and target
 * their behaviour. The callback map lives for the whole process. Each SampleCallbackFor guard
 * writes its entry on construction and erases it on destruction.
 */
#include "tests/support/DeviceTestSupport.h"

#include "native/ks_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace testsupport {

namespace {

struct Callbacks {
    std::mutex mutex;
    std::map<int, SampleCallback> byTag;
};

Callbacks &callbacks() {
    static Callbacks c;
    return c;
}

}  // namespace

SampleCallbackFor::SampleCallbackFor(int tag, SampleCallback callback) : m_tag(tag) {
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    // Installing a second callback for the same tag replaces the first; destroying either guard
    // then erases the entry.
    callbacks().byTag[tag] = std::move(callback);
}

SampleCallbackFor::~SampleCallbackFor() {
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    callbacks().byTag.erase(m_tag);
}

void DeviceLogCapture::log(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(text));
}

std::vector<std::string> DeviceLogCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool DeviceLogCapture::has(const std::string &line) const {
    // lines() returns a copy taken under the lock, so the search runs without holding the mutex.
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

bool DeviceLogCapture::hasPrefix(const std::string &prefix) const {
    for (const auto &l : lines()) {
        if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string DeviceLogCapture::joined() const {
    std::string all;
    for (const auto &l : lines()) all += l + "\n";
    return all;
}

Watchdog::Watchdog(int seconds, std::string what)
    : m_thread([this, seconds, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(m_mutex);
          // The predicate form re-checks m_cancelled after spurious wakeups, so this is false only
          // if the full time passes uncancelled.
          if (!m_cancel.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_cancelled; })) {
              std::fprintf(stderr, "watchdog: %s did not finish within %d s\n", what.c_str(), seconds);
              std::fflush(stderr);
              // _Exit skips destructors and atexit handlers, so a hung thread cannot hold up the
              // exit.
              std::_Exit(2);
          }
      }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_cancel.notify_all();
    m_thread.join();
}

int FakePlaybackSource::getSourceSamples(float *const *samples, int channels, int frames) {
    calls.fetch_add(1);
    // With limit 64 and frames 256, 64 frames are written and returned; with limit -1, all 256.
    const int n = limit >= 0 ? std::min(limit, frames) : frames;
    for (int c = 0; c < channels; ++c) {
        const std::vector<float> *s = static_cast<size_t>(c) < script.size() ? &script[static_cast<size_t>(c)] : nullptr;
        for (int i = 0; i < n; ++i) {
            const size_t at = m_position + static_cast<size_t>(i);
            samples[c][i] = s && at < s->size() ? (*s)[at] : m_value;
        }
    }
    // One position serves every channel, so frame k of each channel reads index k of its own
    // script.
    m_position += static_cast<size_t>(std::max(n, 0));
    return n;
}

void FakeRecordTarget::putSamples(const float *const *samples, int channels, int frames) {
    calls.fetch_add(1);
    if (received.size() < static_cast<size_t>(channels)) received.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        auto &r = received[static_cast<size_t>(c)];
        r.insert(r.end(), samples[c], samples[c] + frames);
    }
}

}  // namespace testsupport

extern "C" const double *ksaio_sample_callback(int tag, int channels, int frames, unsigned char *done) {
    testsupport::SampleCallback callback;
    {
        std::lock_guard<std::mutex> lock(testsupport::callbacks().mutex);
        const auto it = testsupport::callbacks().byTag.find(tag);
        // The callback is copied and then run after the lock is released, so it may create or
        // destroy guards without deadlocking.
        if (it != testsupport::callbacks().byTag.end()) callback = it->second;
    }
    if (!callback) {
        ADD_FAILURE() << "ksaio_sample_callback: no callback for tag " << tag;
        *done = 1;
        return nullptr;
    }
    return callback(channels, frames, done);
}
