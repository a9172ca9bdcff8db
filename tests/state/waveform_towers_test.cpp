// The waveform's three towers over a real file, from the first work call to
// complete, then read back against the file's own frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "render/Waveform.h"
#include "panes/FileAudio.h"
#include "storage/FileCloseCallbacks.h"
#include "summary/RegionWork.h"
#include "summary/Towers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/audio_fixtures.h"

namespace {

using streams::RenderMode;

int64_t filesIn(const std::string &dir) {
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

// A 10-second stereo 44.1 kHz sine of amplitude 0.5 as a 16-bit WAV, opened
// as a recording through a folder with its own file-close callbacks.
struct OpenedFile {
    testsupport::AudioTempDir dir;
    const std::shared_ptr<storage::FileCloseCallbacks> closes = std::make_shared<storage::FileCloseCallbacks>();
    const storage::TempFolder folder = storage::TempFolder(dir.path()).withCloses(closes);
    std::shared_ptr<panes::FileAudio> audio;
    std::optional<foundation::RealTime> hint;
    static constexpr int64_t frames = 441000;

    OpenedFile() {
        const std::string file = dir.file("a.wav");
        testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16,
                                                          testsupport::pcm16(testsupport::sineFrames(2, int(frames), 44100, 440))));
        auto opened = audiofile::openRecordingFile(file, folder, foundation::Clock::now);
        if (!opened.ok()) throw std::runtime_error(opened.error());
        audio = std::make_shared<panes::FileAudio>(std::move(*opened));
        hint = audio->description().duration.value;
    }
};

// Works the towers in 40 ms calls until they report complete (or a great
// many calls have gone by).
summary::Progress workToComplete(const std::vector<summary::TowerWork> &work) {
    summary::Progress p = summary::Progress::notStarted();
    for (int calls = 0; calls < 100000 && !p.isComplete(); ++calls)
        p = summary::RegionWork::waveform(work, 40'000'000, foundation::Clock::now);
    return p;
}

TEST(WaveformTowersEndToEnd, ATenSecondFileIsWorkedToCompleteAndReadsBackItsFrames) {
    OpenedFile f;
    const int64_t frames = OpenedFile::frames;
    const int64_t filesBefore = filesIn(f.dir.path());
    summary::WaveformTowers w =
        summary::makeWaveformTowers("w", f.audio->frames(), f.hint, f.folder, foundation::Clock::now);
    std::vector<summary::TowerWork> work = w.work(4, f.hint);
    summary::Progress p = workToComplete(work);
    ASSERT_TRUE(p.isComplete()) << summary::progressText(p);
    for (const auto &t : work) EXPECT_TRUE(t.status->progress.isComplete());

    // Span 32 of the maximum tower: each column the maximum of its frames, as a 32-bit float.
    streams::RealMatrix all = streams::read(f.audio->frames(), 0, frames);
    const auto &l32 = w.maximum->levelForSpan(32);
    auto r32 = l32.source.read(0, RenderMode::nonBlocking(), frames);
    ASSERT_EQ(r32.count, (frames + 31) / 32);
    EXPECT_TRUE(r32.complete);
    for (int64_t c = 0; c < 2; ++c)
        for (int64_t i = 0; i < r32.count; ++i) {
            double m = -INFINITY;
            for (int64_t k = i * 32; k < std::min(frames, i * 32 + 32); ++k)
                m = std::max(m, streams::RealMatrix::at(all, c, k));
            ASSERT_EQ(streams::RealMatrix::at(r32.data, c, i), double(float(m))) << "channel " << c << " column " << i;
        }
    // Every full span-65536 rms column of a sine of amplitude 0.5.
    auto r65536 = w.rms->levelForSpan(65536).source.read(0, RenderMode::nonBlocking(), 100);
    ASSERT_EQ(r65536.count, (frames + 65535) / 65536);
    for (int64_t c = 0; c < 2; ++c)
        for (int64_t i = 0; i < frames / 65536; ++i)
            EXPECT_NEAR(streams::RealMatrix::at(r65536.data, c, i), 0.5 / std::sqrt(2.0), 0.001);

    EXPECT_EQ(filesIn(f.dir.path()), filesBefore + 6);
    f.closes->callAll();
    EXPECT_EQ(filesIn(f.dir.path()), 1) << "only the WAV file is left";
}

TEST(WaveformTowersEndToEnd, EachTowerLogsItsCompletion) {
    testsupport::expectLog(
        nullptr,
        [] {
            OpenedFile f;
            summary::WaveformTowers w =
                summary::makeWaveformTowers("w", f.audio->frames(), f.hint, f.folder, foundation::Clock::now);
            workToComplete(w.work(4, f.hint));
            f.closes->callAll();
        },
        [](const std::string &log) {
            int n = testsupport::occurrences(log, "[summarytower] SummaryTower[4].work: complete");
            return n == 3 ? std::string() : "complete lines: " + std::to_string(n);
        });
}

// The file's frames, counting the reads that reach it.
streams::RandomAccess counted(const streams::RandomAccess &audio, const std::shared_ptr<int> &reads) {
    streams::RandomAccess a = audio;
    a.read = [read = audio.read, reads](int64_t start, const RenderMode &mode, int64_t count) {
        ++*reads;
        return read(start, mode, count);
    };
    return a;
}

// A drawing with time to spare reads the three towers a piece at a time, in
// turn, so that one read of each block of the file serves all three (their
// shared base keeps only the last few reads), and draws what a complete read
// draws.
TEST(WaveformTowersEndToEnd, ADrawingReadsEachBlockOfTheFileOnceForTheThreeTowers) {
    OpenedFile f;
    render::WaveformPane pane;
    pane.rate = 44100;
    pane.width = 800, pane.height = 200;
    pane.timePerUnit = foundation::RealTime::fromSeconds(10.0 / 800);
    pane.mode = RenderMode::withBudget(int64_t{3600} * 1000 * 1000 * 1000);
    auto draw = [&](const summary::WaveformTowers &w, const render::WaveformPane &p) {
        return render::renderSummarisingWaveform(
            {render::levelChooser(w.minimum), render::levelChooser(w.maximum), render::levelChooser(w.rms)}, p,
            foundation::Clock::now);
    };

    auto drawingReads = std::make_shared<int>(0);
    const render::WaveformDrawing drawn =
        draw(summary::makeWaveformTowers("w", counted(f.audio->frames(), drawingReads), f.hint,
                                         f.folder, foundation::Clock::now),
             pane);
    EXPECT_TRUE(drawn.complete);

    // One tower's level read alone over the same range, under the same mode.
    auto oneTowerReads = std::make_shared<int>(0);
    const summary::WaveformTowers alone = summary::makeWaveformTowers(
        "a", counted(f.audio->frames(), oneTowerReads), f.hint, f.folder, foundation::Clock::now);
    const int64_t span = alone.minimum->levelForSpan(551).span;
    const auto levelRead = alone.minimum->levelForSpan(551).source.read(
        0, pane.mode, (OpenedFile::frames + span - 1) / span);
    ASSERT_TRUE(levelRead.complete);
    EXPECT_GT(*oneTowerReads, 6) << "more blocks than the shared base keeps";
    // The base keeps no short read, so the other two read the file's short last block again.
    EXPECT_EQ(*drawingReads, *oneTowerReads + 2);

    render::WaveformPane completePane = pane;
    completePane.mode = RenderMode::complete();
    const render::WaveformDrawing whole = draw(
        summary::makeWaveformTowers("c", f.audio->frames(), f.hint, f.folder, foundation::Clock::now), completePane);
    EXPECT_EQ(drawn.document, whole.document);
    f.closes->callAll();
}

}  // namespace
