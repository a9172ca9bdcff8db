// The device code on a real PortAudio stream: a JACK dummy server started by
// the ctest fixture (see CMakeLists.txt), which PortAudio shows as one device,
// "system" (2 in, 2 out, 48000 Hz). Without that server the tests skip.
#include "native/device/KsAioPlaybackSource.h"
#include "native/device/PortAudioIO.h"
#include "native/ks_device.h"
#include "tests/support/DeviceTestSupport.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using kestrum::Mode;
using kestrum::PortAudioIO;
using testsupport::DeviceLogCapture;
using testsupport::FakePlaybackSource;
using testsupport::FakeRecordTarget;
using testsupport::SampleCallbackFor;
using testsupport::Watchdog;

namespace {

// Polls every 10 ms, at most the given number of times; whether condition
// came true.
bool eventually(const std::function<bool()> &condition, int polls = 500) {
    // Checks before each sleep, so a condition that is already true returns at once; with the
    // default 500 polls the wait is at most about 5 s.
    for (int i = 0; i < polls; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the final sleep, so a condition that came true during that sleep still
    // counts.
    return condition();
}

}  // namespace

// Each test here skips unless the status file's first line is "ok"; the environment then sends
// JACK clients to that server and stops them from starting another.
class JackDummy : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(KS_JACK_STATUS);
        std::string status;
        std::getline(in, status);
        // A missing or empty file fails the read and leaves the line empty, which is reported
        // apart from a file that holds some other status.
        if (!in && status.empty()) GTEST_SKIP() << "the JACK dummy server was not started (no " << KS_JACK_STATUS << ")";
        if (status != "ok") GTEST_SKIP() << "the JACK dummy server is unavailable: " << status;
        ::setenv("JACK_DEFAULT_SERVER", KS_JACK_SERVER, 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }

    // Whether the default output device is on the JACK host API, and if not
    // which it is.
    static bool defaultOutputIsJack(std::string &which) {
        // PortAudio is initialised only for this query and terminated again before returning.
        if (Pa_Initialize() != paNoError) {
            which = "PortAudio cannot be initialised";
            return false;
        }
        const PaDeviceInfo *info = Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice());
        // Either lookup may give null, so each is checked; the description then falls back to "?"
        // or to the no-device text.
        const PaHostApiInfo *api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        const bool jack = api && api->type == paJACK;
        which = info ? std::string(info->name) + " on " + (api ? api->name : "?") : "no default output device";
        Pa_Terminate();
        return jack;
    }
};

namespace {

// A stereo 440 Hz tone at rate, for a number of frames, then done.
struct Tone {
    Tone(int rate, long frames) : rate(rate), total(frames) {}
    const double *operator()(int channels, int frames, unsigned char *done) {
        requests.push_back(frames);
        // Ends at the first call after total frames are given, or once stop is set from another
        // thread; the last block is always filled in full, so given may pass total.
        if (given >= total || stop.load()) {
            *done = 1;
            return nullptr;
        }
        // The buffer is reused, so the returned pointer is valid only until the next call.
        values.resize(static_cast<size_t>(frames * channels));
        for (int i = 0; i < frames; ++i) {
            // Sample time is (given + i) / rate seconds, which keeps the phase continuous across
            // calls; each channel of a frame gets the same value.
            const double v = 0.2 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(given + i) / rate);
            for (int c = 0; c < channels; ++c) values[static_cast<size_t>(i * channels + c)] = v;
        }
        given += frames;
        return values.data();
    }
    int rate;
    long total;
    long given = 0;
    std::atomic<bool> stop{false};
    std::vector<int> requests;
    std::vector<double> values;
};

}  // namespace

// Skips unless PortAudio's default output is the JACK server, since ksaio_open_playback is given
// no device name.
TEST_F(JackDummy, OpenPlaybackOnTheDefaultDevice) {
    std::string which;
    if (!defaultOutputIsJack(which)) GTEST_SKIP() << "the default output is not the JACK server: " << which;
    DeviceLogCapture log;
    // The second argument is the name's length: "test" has 4 characters.
    PlaybackHandle *h = ksaio_open_playback("test", 4, 48000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ksaio_get_io_error_text(h), nullptr) << ksaio_get_io_error_text(h);
    EXPECT_EQ(ksaio_get_sample_rate(h), 48000);
    EXPECT_TRUE(log.hasPrefix("PortAudioIO: started successfully: rate 48000, ")) << log.joined();
    ksaio_close_playback(h);
    EXPECT_TRUE(log.has("PortAudioIO: closed")) << log.joined();
}

TEST_F(JackDummy, ToneEndsWhenTheCallbackIsDone) {
    std::string which;
    if (!defaultOutputIsJack(which)) GTEST_SKIP() << "the default output is not the JACK server: " << which;
    DeviceLogCapture log;
    PlaybackHandle *h = ksaio_open_playback("tone", 4, 48000);
    ASSERT_EQ(ksaio_get_io_error_text(h), nullptr);
    // Three seconds at 48000 Hz, i.e. 144000 frames.
    Tone tone(48000, 3 * 48000);
    // The tag 21 is the same one passed to ksaio_start below.
    SampleCallbackFor callback(21, [&](int c, int f, unsigned char *d) { return tone(c, f, d); });
    const auto start = std::chrono::steady_clock::now();
    {
        Watchdog watchdog(60, "ksaio_start");
        ksaio_start(h, 21);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ksaio_close_playback(h);
    ASSERT_FALSE(tone.requests.empty());
    // The first request is 48000 frames, one second at the device rate.
    EXPECT_EQ(tone.requests.front(), 48000);
    // Only a lower bound, since the last block may pass 144000.
    EXPECT_GE(tone.given, 3 * 48000);
    EXPECT_LE(elapsed, std::chrono::seconds(6));
}

TEST_F(JackDummy, OtherHandlesLeaveTheFirstPlaying) {
    DeviceLogCapture log;
    PortAudioIO *first = nullptr;
    using Target = foundation::Result<std::unique_ptr<kestrum::SystemPlaybackTarget>>;
    kestrum::KsAioPlaybackSource source("first", 48000, [&](kestrum::ApplicationPlaybackSource &s) -> Target {
        auto io = std::make_unique<PortAudioIO>(Mode::Playback, nullptr, &s, "", "system");
        first = io.get();
        if (!io->isTargetOK())
            return foundation::Failed{foundation::FailureKind::ImplementationError, io->getStartupErrorString()};
        return std::unique_ptr<kestrum::SystemPlaybackTarget>(std::move(io));
    });
    ASSERT_TRUE(source.hasTarget()) << source.getErrorText() << "\n" << log.joined();
    // 1L << 40 frames keeps the tone going until stop is set.
    Tone tone(48000, 1L << 40);
    SampleCallbackFor callback(22, [&](int c, int f, unsigned char *d) { return tone(c, f, d); });
    Watchdog watchdog(60, "the first handle's playback");
    // runFillThread returns only when the callback sets done, so it runs on its own thread while
    // more streams are opened.
    std::thread player([&] { source.runFillThread(22); });

    {
        FakePlaybackSource other(48000, 2, 0.0f);
        PortAudioIO second(Mode::Playback, nullptr, &other, "", "system");
        EXPECT_TRUE(second.isTargetOK()) << second.getStartupErrorString();
    }
    {
        // The server runs at 48000 Hz only, so a 44100 Hz stream must fail with PortAudio's
        // invalid sample rate text.
        FakePlaybackSource wrongRate(44100, 2, 0.0f);
        PortAudioIO third(Mode::Playback, nullptr, &wrongRate, "", "system");
        EXPECT_FALSE(third.isTargetOK());
        EXPECT_NE(third.getStartupErrorString().find("Invalid sample rate"), std::string::npos)
            << third.getStartupErrorString();
    }
    // The first stream's clock must move on by more than 0.1 s, showing the other opens and closes
    // left it playing.
    const double before = first->getCurrentTime();
    EXPECT_TRUE(eventually([&] { return first->getCurrentTime() > before + 0.1; }))
        << "the first stream's time stands at " << first->getCurrentTime();

    // stop makes the tone's next call set done, which ends runFillThread; the target is closed
    // only after the join.
    tone.stop = true;
    player.join();
    source.closeTarget();
    EXPECT_TRUE(log.has("PortAudioIO: closed"));
    EXPECT_FALSE(log.has("PortAudioIO: ERROR: Failed to close PortAudio stream")) << log.joined();
}

// Every sample the source gives is 0.5, so with gain 1 both levels should read 0.5.
TEST_F(JackDummy, LevelsFollowGainAndBalance) {
    DeviceLogCapture log;
    FakePlaybackSource source(48000, 2, 0.5f);
    PortAudioIO io(Mode::Playback, nullptr, &source, "", "system");
    ASSERT_TRUE(io.isTargetOK()) << io.getStartupErrorString() << "\n" << log.joined();
    EXPECT_EQ(source.systemRate, 48000);
    EXPECT_EQ(source.systemChannels, 2);
    ASSERT_TRUE(eventually([&] { return source.levelsSet.load(); }));
    EXPECT_FLOAT_EQ(source.leftLevel.load(), 0.5f);
    EXPECT_FLOAT_EQ(source.rightLevel.load(), 0.5f);
    // Balance 0.5 halves the left gain: 0.5 × 0.5 gives a left level of 0.25 while the right stays
    // 0.5.
    io.setOutputBalance(0.5f);
    // The new level comes with a later block, so it is polled.
    EXPECT_TRUE(eventually([&] { return source.leftLevel.load() == 0.25f; }));
    EXPECT_FLOAT_EQ(source.rightLevel.load(), 0.5f);
}

TEST_F(JackDummy, DuplexRecordSideCanBeSuppressed) {
    DeviceLogCapture log;
    FakeRecordTarget target(48000, 2);
    FakePlaybackSource source(48000, 2, 0.1f);
    PortAudioIO io(Mode::Duplex, &target, &source, "system", "system");
    ASSERT_TRUE(io.isSourceOK() && io.isTargetOK()) << io.getStartupErrorString() << "\n" << log.joined();
    ASSERT_TRUE(eventually([&] { return target.calls.load() > 0; })) << "no input reached putSamples";

    // Counts are taken after suppressing; more than 5 further playback calls show the stream kept
    // running while the record count must not move.
    io.suppressRecordSide(true);
    const int recorded = target.calls.load();
    const int played = source.calls.load();
    EXPECT_TRUE(eventually([&] { return source.calls.load() > played + 5; })) << "the stream is not running";
    EXPECT_EQ(target.calls.load(), recorded) << "input arrived while suppressed";

    io.suppressRecordSide(false);
    EXPECT_TRUE(eventually([&] { return target.calls.load() > recorded; })) << "input did not come back";
}
