// The playback fill loop against a fake device whose thread reads every
// 10 ms, under a watchdog (a fault here would be a hang).
#include "native/device/KsAioPlaybackSource.h"
#include "tests/support/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kestrum::ApplicationPlaybackSource;
using kestrum::KsAioPlaybackSource;
using kestrum::SystemPlaybackTarget;
using testsupport::SampleCallbackFor;
using testsupport::Watchdog;

namespace {

// With the defaults, FakeDevice reports 48000 Hz at once and reads 480 frames every 10 ms.
struct DeviceSettings {
    int rate = 48000;            // reported at construction unless rateAfterReads > 0
    int rateAfterReads = 0;      // report the rate only after this many reads
    int firstReadAfterReads = 0; // deliver nothing during the first reads
    bool reads = true;           // false: the device never reads nor signals
};

// What the fake device took, per channel.
struct Played {
    std::vector<float> left, right;
};

// A playback target whose own thread pulls 480 frames every 10 ms from the source, i.e. 48000
// frames a second, and appends what arrives to played.
class FakeDevice : public SystemPlaybackTarget {
public:
    FakeDevice(ApplicationPlaybackSource &source, DeviceSettings settings, Played &played)
        : SystemPlaybackTarget(&source), m_settings(settings), m_played(played) {
        // With rateAfterReads 0 the source learns the rate here, before any fill loop runs;
        // otherwise run gives it on that numbered read.
        if (m_settings.rateAfterReads == 0) source.setSystemPlaybackSampleRate(m_settings.rate);
        if (m_settings.reads) m_thread = std::thread([this] { run(); });
    }
    // suspend sets stop and joins, so played is no longer written once destruction is done; a
    // second call finds the thread unjoinable and only sets stop.
    ~FakeDevice() override { suspend(); }
    void suspend() override {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void resume() override {}
    bool isTargetOK() const override { return true; }
    double getCurrentTime() const override { return 0.0; }

private:
    void run() {
        std::vector<float> left(480), right(480);
        float *channels[2] = {left.data(), right.data()};
        // reads starts at 1, so the settings count 10 ms ticks: 120 is about 1.2 s.
        for (int reads = 1; !m_stop; ++reads) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (reads == m_settings.rateAfterReads) m_source->setSystemPlaybackSampleRate(m_settings.rate);
            // Skipped ticks still sleep, so for firstReadAfterReads ticks nothing is drawn and the
            // source's buffers stay full.
            if (reads <= m_settings.firstReadAfterReads) continue;
            // got may be under 480 when less is ready; only that many samples per channel are
            // appended.
            const int got = m_source->getSourceSamples(channels, 2, 480);
            m_played.left.insert(m_played.left.end(), left.begin(), left.begin() + got);
            m_played.right.insert(m_played.right.end(), right.begin(), right.begin() + got);
        }
    }

    DeviceSettings m_settings;
    Played &m_played;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// settings are copied, but played is captured by reference and must outlive every device made.
KsAioPlaybackSource::TargetMaker fakeDevice(DeviceSettings settings, Played &played) {
    return [settings, &played](ApplicationPlaybackSource &source) {
        return foundation::Result<std::unique_ptr<kestrum::SystemPlaybackTarget>>(
            std::make_unique<FakeDevice>(source, settings, played));
    };
}

// A callback giving frame k as (k, -k - 0.5) until it has given total frames;
// then it sets done. It records each request.
struct Ramp {
    explicit Ramp(long total) : total(total) {}
    // Every call is logged in requests, including the one that sets done.
    const double *operator()(int channels, int frames, unsigned char *done) {
        requests.push_back(frames);
        // Once total frames are given, the next call sets done; blocks are filled in full, so
        // given may pass total.
        if (given >= total) {
            *done = 1;
            return nullptr;
        }
        values.assign(static_cast<size_t>(frames * channels), 0.0);
        for (int i = 0; i < frames; ++i) {
            // Frame i of the block goes to 2i and 2i + 1, the interleaved layout of two channels.
            values[static_cast<size_t>(2 * i)] = static_cast<double>(given + i);
            values[static_cast<size_t>(2 * i + 1)] = -static_cast<double>(given + i) - 0.5;
        }
        given += frames;
        return values.data();
    }
    long total;
    long given = 0;
    std::vector<int> requests;
    std::vector<double> values;
};

// Checks exact sizes and each frame's values, so a lost, repeated or reordered frame fails at its
// index.
void expectRamp(const Played &played, long frames) {
    ASSERT_EQ(static_cast<long>(played.left.size()), frames);
    ASSERT_EQ(static_cast<long>(played.right.size()), frames);
    for (long k = 0; k < frames; ++k) {
        ASSERT_EQ(played.left[static_cast<size_t>(k)], static_cast<float>(k)) << "frame " << k;
        // -k - 0.5 is exact in float for these frame counts, so no tolerance is needed.
        ASSERT_EQ(played.right[static_cast<size_t>(k)], static_cast<float>(-k - 0.5)) << "frame " << k;
    }
}

// Runs the fill loop with ramp on a fake device; the device is closed after.
void runRamp(Ramp &ramp, DeviceSettings settings, Played &played, int tag) {
    // The constructor calls the maker at once, so the fake device is running before the fill loop
    // starts.
    KsAioPlaybackSource source("test", 48000, fakeDevice(settings, played));
    ASSERT_TRUE(source.hasTarget());
    SampleCallbackFor callback(tag, [&](int c, int f, unsigned char *d) { return ramp(c, f, d); });
    {
        Watchdog watchdog(30, "the fill loop");
        // runFillThread runs on the test thread and returns only when the callback sets done,
        // hence the watchdog.
        source.runFillThread(tag);
    }
    source.closeTarget();
}

}  // namespace

// A target that could not be made leaves the source without one, saying why.
TEST(DeviceFillLoop, ATargetThatCannotBeMadeIsReportedWithItsText) {
    ::testing::internal::CaptureStderr();
    // The maker returns a failure, so the source is left without a target and writes the prefixed
    // text to stderr.
    KsAioPlaybackSource source("test", 48000, [](ApplicationPlaybackSource &) {
        return foundation::Result<std::unique_ptr<SystemPlaybackTarget>>(
            foundation::Failed{foundation::FailureKind::ImplementationError, "no device"});
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to open audio playback target: no device\n");
    EXPECT_FALSE(source.hasTarget());
    EXPECT_EQ(source.getErrorText(), "Failed to open audio playback target: no device");
}

TEST(DeviceFillLoop, EveryFrameArrivesInOrder) {
    Ramp ramp(100000);
    Played played;
    // 100000 frames at 48000 frames a second take just over two seconds of reads.
    runRamp(ramp, DeviceSettings{}, played, 11);
    ASSERT_FALSE(ramp.requests.empty());
    EXPECT_EQ(ramp.requests.front(), 48000) << "one second at the device rate";
    // No request asks for more than one second of audio.
    for (int r : ramp.requests) EXPECT_LE(r, 48000);
    expectRamp(played, ramp.given);
    EXPECT_GE(ramp.given, 100000);
}

TEST(DeviceFillLoop, DoneOnTheFirstCallEndsWithoutAFrame) {
    // Ramp(0) sets done on its first call, so there is exactly one request and nothing is played.
    Ramp ramp(0);
    Played played;
    runRamp(ramp, DeviceSettings{}, played, 12);
    EXPECT_EQ(ramp.requests, std::vector<int>{48000});
    EXPECT_TRUE(played.left.empty());
}

TEST(DeviceFillLoop, NullResultIsAskedAgainAfterAWait) {
    // A device that never reads never wakes the loop: each pass waits its
    // full second.
    DeviceSettings silent;
    silent.reads = false;
    Played played;
    KsAioPlaybackSource source("test", 48000, fakeDevice(silent, played));
    std::vector<std::chrono::steady_clock::time_point> calls;
    // Null on both calls, with done set on the second, so the gap between the calls is the loop's
    // wait after a null.
    SampleCallbackFor callback(13, [&](int, int, unsigned char *done) -> const double * {
        calls.push_back(std::chrono::steady_clock::now());
        if (calls.size() == 2) *done = 1;
        return nullptr;
    });
    {
        Watchdog watchdog(30, "the fill loop");
        source.runFillThread(13);
    }
    ASSERT_EQ(calls.size(), 2u);
    // 500 ms is half of the one-second wait, which leaves room for timing.
    EXPECT_GE(calls[1] - calls[0], std::chrono::milliseconds(500)) << "the loop waits between passes";
}

TEST(DeviceFillLoop, PassesWithoutARateAreFollowedByMore) {
    DeviceSettings late;
    late.rateAfterReads = 120;  // about 1.2 s
    Ramp ramp(50000);
    Played played;
    ::testing::internal::CaptureStderr();
    runRamp(ramp, late, played, 14);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // Until the rate arrives, the loop writes this line and tries again.
    EXPECT_NE(stderrText.find("no sample rate available yet, waiting...\n"), std::string::npos);
    ASSERT_FALSE(ramp.requests.empty());
    // Even the first request is one second at 48000 Hz, so no request is made before the rate is
    // known.
    EXPECT_EQ(ramp.requests.front(), 48000);
    expectRamp(played, ramp.given);
}

TEST(DeviceFillLoop, PassesWithFullBuffersAreFollowedByMore) {
    DeviceSettings slow;
    slow.firstReadAfterReads = 150;  // the buffers stay full for about 1.5 s
    Ramp ramp(50000);
    Played played;
    runRamp(ramp, slow, played, 15);
    // Three requests at least: the first of 48000, one more to pass 50000 frames, and one that
    // ends it.
    ASSERT_GE(ramp.requests.size(), 3u);
    EXPECT_EQ(ramp.requests[0], 48000);
    expectRamp(played, ramp.given);
}

TEST(DeviceFillLoop, PassesWithNullResultsAreFollowedByMore) {
    Ramp ramp(60000);
    int nulls = 0;
    Played played;
    KsAioPlaybackSource source("test", 48000, fakeDevice(DeviceSettings{}, played));
    SampleCallbackFor callback(16, [&](int c, int f, unsigned char *d) -> const double * {
        // The first three calls return null without setting done; the ramp then takes over, so
        // playback must still begin at frame 0.
        if (nulls < 3) {
            ++nulls;
            return nullptr;
        }
        return ramp(c, f, d);
    });
    {
        Watchdog watchdog(30, "the fill loop");
        source.runFillThread(16);
    }
    source.closeTarget();
    EXPECT_EQ(nulls, 3);
    expectRamp(played, ramp.given);
    EXPECT_GE(ramp.given, 60000);
}
