#include "panes/FileAudio.h"

#include "storage/FileCloseCallbacks.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A 440 Hz sine WAV written in the folder and opened as a recording; null
// (with the failure reported) when it does not open.
std::shared_ptr<panes::FileAudio> openedWav(const testsupport::AudioTempDir &dir, const std::string &file,
                                            int channels, int rate, int frames,
                                            const std::shared_ptr<storage::FileCloseCallbacks> &closes = nullptr) {
    const auto pcm = testsupport::pcm16(testsupport::sineFrames(channels, frames, rate, 440));
    testsupport::writeFile(file, testsupport::wavFile(1, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate),
                                                      16, pcm));
    auto opened = audiofile::openRecordingFile(file, storage::TempFolder(dir.path()).withCloses(closes),
                                               foundation::Clock::now);
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (!opened.ok()) return nullptr;
    return std::make_shared<panes::FileAudio>(std::move(*opened));
}

// A stereo 44.1 kHz WAV opened as a recording: the description comes from
// the file unchanged, the analysis source is mono at 24 kHz and decoded to a
// cache that closing removes.
TEST(FileAudio, DescribesTheFileAndClosesBothOpens) {
    testsupport::AudioTempDir dir;
    const std::string file = dir.file("a.wav");
    const auto closes = std::make_shared<storage::FileCloseCallbacks>();
    auto audio = openedWav(dir, file, 2, 44100, 4410, closes);
    ASSERT_TRUE(audio);
    const panes::AudioDescription d = audio->description();
    EXPECT_EQ(d.fileName, file);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sampleRate, 44100.0);
    EXPECT_EQ(d.duration.kind, panes::AudioDuration::Kind::Known);
    EXPECT_EQ(d.duration.value, foundation::RealTime::fromSeconds(0.1));
    EXPECT_EQ(audio->findFrameCount(), 4410);
    EXPECT_EQ(audio->knownFrameCount(), 4410);
    EXPECT_EQ(audio->framesMono24kHz().rate, 24000.0);
    EXPECT_EQ(audio->framesMono24kHz().height, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "the file and a cache";
    EXPECT_EQ(panes::fileAudio(std::shared_ptr<panes::RecordingAudio>(audio)), audio.get());
    audio->close();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the cache is removed";
    EXPECT_EQ(closes->size(), 2u) << "both opens registered";
    closes->callAll();  // the registered closes do nothing more
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A stand-in audio of no file.
class OtherAudio : public panes::RecordingAudio {
public:
    panes::AudioDescription description() const override { return {}; }
    std::optional<int64_t> findFrameCountWithin(int64_t, const foundation::ClockFn &) override { return 0; }
};

// What the pipelines read of a recording's audio: its two sources and its
// frame count known without decoding, the latter asked each time and
// without keeping the audio alive; audio that is no opened file has neither.
TEST(FileAudio, SourcesAndKnownFrameCountForThePipelines) {
    testsupport::AudioTempDir dir;
    std::shared_ptr<panes::RecordingAudio> audio = openedWav(dir, dir.file("b.wav"), 1, 8000, 800);
    ASSERT_TRUE(audio);

    const std::optional<panes::RecordingSources> sources = panes::sourcesOf(audio);
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->frames.rate, 8000.0);
    EXPECT_EQ(sources->framesMono24kHz.rate, 24000.0);
    const auto known = panes::knownFrameCountOf(audio);
    EXPECT_EQ(known(), 800);
    audio.reset();
    EXPECT_EQ(known(), std::nullopt) << "the audio has gone";

    const std::shared_ptr<panes::RecordingAudio> other = std::make_shared<OtherAudio>();
    EXPECT_FALSE(panes::sourcesOf(other));
    EXPECT_EQ(panes::knownFrameCountOf(other)(), std::nullopt);
    EXPECT_FALSE(panes::sourcesOf(nullptr));
}

}  // namespace
