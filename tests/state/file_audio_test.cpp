#include "state/FileAudio.h"

#include "storage/FileCloseCallbacks.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A stereo 44.1 kHz WAV opened as a recording: the description comes from
// the file unchanged, the analysis source is mono at 24 kHz and decoded to a
// cache that closing removes.
TEST(FileAudio, DescribesTheFileAndClosesBothOpens) {
    testsupport::AudioTempDir dir;
    const std::string file = dir.file("a.wav");
    testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(2, 4410, 44100, 440))));
    auto opened = audiofile::openRecordingFile(file, dir.path());
    ASSERT_TRUE(opened.opened) << opened.failure;
    auto audio = std::make_shared<state::FileAudio>(std::move(*opened.opened));
    const state::AudioDescription d = audio->description();
    EXPECT_EQ(d.fileName, file);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sampleRate, 44100.0);
    EXPECT_EQ(d.duration.kind, state::AudioDuration::Kind::Known);
    EXPECT_EQ(d.duration.value, foundation::RealTime::fromSeconds(0.1));
    EXPECT_EQ(audio->settleFrameCount(), 4410);
    EXPECT_EQ(audio->knownFrameCount(), 4410);
    EXPECT_EQ(audio->framesMono24kHz().rate, 24000.0);
    EXPECT_EQ(audio->framesMono24kHz().height, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "the file and a cache";
    EXPECT_EQ(state::fileAudio(std::shared_ptr<state::RecordingAudio>(audio)), audio.get());
    audio->close();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the cache is removed";
    storage::FileCloseCallbacks::callAll();  // the registered closes do nothing more
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
