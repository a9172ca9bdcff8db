// The device factory and log, and the device layer on a machine without a
// sound device (as on CI). Where a playback device does exist, the tests that
// need its absence skip and say so.
#include "native/device/AudioFactory.h"
#include "native/ks_device.h"
#include "tests/support/DeviceTestSupport.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

using kestrum::AudioFactory;
using testsupport::DeviceLogCapture;

namespace {

// Whether part occurs anywhere in text; an empty part always matches.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

// The device layer must not start a JACK server of its own.
class NoDevice : public ::testing::Test {
protected:
    // Skips unless PortAudio finds no default output device, so these tests run only where opening
    // playback must fail; the device name, if any, goes into the skip text.
    void SetUp() override {
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        if (Pa_Initialize() != paNoError) GTEST_SKIP() << "PortAudio cannot be initialised here";
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        std::string name;
        if (const PaDeviceInfo *info = Pa_GetDeviceInfo(device)) name = info->name;
        Pa_Terminate();
        if (device != paNoDevice) GTEST_SKIP() << "a default playback device exists (\"" << name << "\")";
    }
};

TEST(AudioFactory, NamesAndDescriptions) {
    // Only "port" is listed, though descriptions exist for jack and pulse too; an unknown name
    // gives "(unknown)" and the empty name "(auto)".
    EXPECT_EQ(AudioFactory::getImplementationNames(), std::vector<std::string>{"port"});
    EXPECT_EQ(AudioFactory::getImplementationDescription(""), "(auto)");
    EXPECT_EQ(AudioFactory::getImplementationDescription("jack"), "JACK Audio Connection Kit");
    EXPECT_EQ(AudioFactory::getImplementationDescription("pulse"), "PulseAudio Server");
    EXPECT_EQ(AudioFactory::getImplementationDescription("port"), "PortAudio Driver");
    EXPECT_EQ(AudioFactory::getImplementationDescription("alsa"), "(unknown)");
    EXPECT_TRUE(AudioFactory::getPlaybackDeviceNames("").empty());
    EXPECT_TRUE(AudioFactory::getRecordDeviceNames("jack").empty());
}

// Asking for jack, which is not among the implementations, gives a failure of kind UnknownThing,
// one warning on stderr and no device log lines.
TEST(AudioFactory, DriverNotCompiledInMakesNothing) {
    DeviceLogCapture log;
    testsupport::FakePlaybackSource source(0, 2, 0.0f);
    AudioFactory::Preference preference;
    preference.implementation = "jack";
    ::testing::internal::CaptureStderr();
    const auto target = AudioFactory::createCallbackPlayTarget(&source, preference);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(target);
    EXPECT_EQ(target.kind(), foundation::FailureKind::UnknownThing);
    EXPECT_EQ(target.error(), "Requested audio driver is not compiled in");
    EXPECT_EQ(stderrText, "WARNING: AudioFactory::createIO: No suitable implementation available\n");
    EXPECT_TRUE(log.lines().empty()) << "no device activity expected, got:\n" << log.joined();
}

// Each missing application object throws std::logic_error naming what is missing; createCallbackIO
// needs both and gives the same text whichever is null.
TEST(AudioFactory, NullApplicationObjectsAreLogicErrors) {
    testsupport::FakePlaybackSource source(0, 2, 0.0f);
    testsupport::FakeRecordTarget target(0, 2);
    const AudioFactory::Preference preference;
    // Returns the logic_error's text, or a marker when nothing is thrown, so a call that does not
    // throw fails the comparison instead of passing.
    auto message = [](auto &&create) {
        try {
            create();
        } catch (const std::logic_error &e) {
            return std::string(e.what());
        }
        return std::string("(no logic error)");
    };
    EXPECT_EQ(message([&] { AudioFactory::createCallbackPlayTarget(nullptr, preference); }),
              "ApplicationPlaybackSource must be provided");
    EXPECT_EQ(message([&] { AudioFactory::createCallbackRecordSource(nullptr, preference); }),
              "ApplicationRecordTarget must be provided");
    EXPECT_EQ(message([&] { AudioFactory::createCallbackIO(&target, nullptr, preference); }),
              "ApplicationRecordTarget and ApplicationPlaybackSource must both be provided");
    EXPECT_EQ(message([&] { AudioFactory::createCallbackIO(nullptr, &source, preference); }),
              "ApplicationRecordTarget and ApplicationPlaybackSource must both be provided");
}

// With no DeviceLogCapture, each line goes to stderr with a newline; while one exists, lines go to
// it and stderr gets nothing.
TEST(DeviceLog, WithoutCallbackWritesLinesToStandardError) {
    ::testing::internal::CaptureStderr();
    kestrum::Log::log("first line");
    kestrum::Log::log("second");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first line\nsecond\n");
    {
        DeviceLogCapture log;
        ::testing::internal::CaptureStderr();
        kestrum::Log::log("to the callback");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"to the callback"});
    }
}

// With no device, opening still returns a handle; the failure is kept as its error text, also
// written to stderr, and the rate reads 0.
TEST_F(NoDevice, OpenPlaybackGivesAHandleWithTheError) {
    DeviceLogCapture log;
    ::testing::internal::CaptureStderr();
    PlaybackHandle *h = ksaio_open_playback("client", 6, 48000);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(h, nullptr);
    const char *error = ksaio_get_io_error_text(h);
    ASSERT_NE(error, nullptr);
    const std::string text = error;
    EXPECT_EQ(text.rfind("Failed to open audio playback target", 0), 0u) << text;
    // The text is either the bare message or that message followed by PortAudio's stream error.
    if (text != "Failed to open audio playback target") {
        EXPECT_EQ(text.rfind("Failed to open audio playback target: Failed to open PortAudio stream: ", 0), 0u) << text;
    }
    EXPECT_TRUE(contains(stderrText, text + "\n")) << stderrText;
    EXPECT_EQ(ksaio_get_sample_rate(h), 0);
    ksaio_start(h, 1);  // returns at once: there is no target
    // Suspend, resume and close are all called on the failed handle to check that each accepts it.
    ksaio_suspend_playback(h);
    ksaio_resume_playback(h);
    ksaio_close_playback(h);
}

// A negative name length is read as an empty name; the open still fails for lack of a device but
// returns a handle.
TEST_F(NoDevice, NegativeNameLengthCountsAsEmpty) {
    ::testing::internal::CaptureStderr();
    PlaybackHandle *h = ksaio_open_playback("client", -5, 0);
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(h, nullptr);
    EXPECT_NE(ksaio_get_io_error_text(h), nullptr);
    ksaio_close_playback(h);
}

// Listing devices logs how many PortAudio has; if PortAudio cannot be initialised, the test only
// checks that the list is empty.
TEST_F(NoDevice, DeviceListIsLogged) {
    DeviceLogCapture log;
    ::testing::internal::CaptureStderr();
    const auto names = AudioFactory::getPlaybackDeviceNames("port");
    ::testing::internal::GetCapturedStderr();
    if (log.has("PortAudioIO: ERROR: Failed to initialize PortAudio")) {
        EXPECT_TRUE(names.empty());
        return;
    }
    EXPECT_TRUE(log.hasPrefix("PortAudioIO: have ")) << log.joined();
    EXPECT_TRUE(names.empty()) << "no playback device was expected";
}
