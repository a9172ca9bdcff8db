// Summary towers: the waveform's three towers over a 10-minute stereo
// 44.1 kHz WAV, from the first 40 ms work call to complete, beside
// `ffmpeg -i f.wav -filter_complex showwavespic=s=1024x256 -frames:v 1
// out.png`, the two run alternately in each iteration; the first budgeted
// read of a fresh constant-Q-like tower's coarsest level; the memory the
// reassigning tower's levels hold per minute.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audiofile/Loading.h"
#include "bench/BenchWav.h"
#include "render/Svg.h"
#include "render/SvgText.h"
#include "render/Waveform.h"
#include "state/FileAudio.h"
#include "storage/FileCloseCallbacks.h"
#include "summary/RegionWork.h"
#include "summary/Towers.h"

namespace {

using Clock = std::chrono::steady_clock;
using streams::RenderMode;

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr int64_t frames = int64_t{rate} * 600;

struct Folder {
    std::string dir;
    std::string wav;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ks-bench-towers-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        wav = dir + "/ten-minutes.wav";
        benchwav::writeWav(wav, frames, rate, channels, 16);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct TowerRun {
    double total = 0;
    double longestCall = 0;
    int64_t calls = 0;
};

// Opens the file (not timed), then works the three towers in 40 ms calls
// back to back until they are complete.
TowerRun workWaveformTowers(const Folder &folder) {
    auto opened = audiofile::openRecordingFile(folder.wav, folder.dir);
    if (!opened.opened) throw std::runtime_error(opened.failure);
    state::FileAudio audio(std::move(*opened.opened));
    std::optional<foundation::RealTime> hint = audio.description().duration.value;
    TowerRun run;
    Clock::time_point start = Clock::now();
    summary::WaveformTowers w = summary::makeWaveformTowers("bench", audio.frames(), hint, folder.dir);
    std::vector<summary::TowerWork> work = w.work(1, hint);
    for (summary::Progress p = summary::Progress::notStarted(); !p.isComplete(); ++run.calls) {
        Clock::time_point before = Clock::now();
        p = summary::RegionWork::waveform(work, 40'000'000);
        run.longestCall = std::max(run.longestCall, seconds(Clock::now() - before));
    }
    run.total = seconds(Clock::now() - start);
    storage::FileCloseCallbacks::callAll();
    return run;
}

double runFfmpeg(const Folder &folder) {
    std::string cmd = "ffmpeg -nostdin -v error -y -i '" + folder.wav +
                      "' -filter_complex showwavespic=s=1024x256 -frames:v 1 '" + folder.dir + "/out.png'";
    Clock::time_point start = Clock::now();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    return seconds(Clock::now() - start);
}

void BM_WaveformTowersBesideFfmpeg(benchmark::State &state) {
    Folder folder;
    double towers = 0, ffmpeg = 0, longest = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        TowerRun run = workWaveformTowers(folder);
        double f = runFfmpeg(folder);
        state.SetIterationTime(run.total);
        towers += run.total;
        ffmpeg += f;
        longest = std::max(longest, run.longestCall);
        calls += run.calls;
    }
    double n = double(state.iterations());
    state.counters["towers_s"] = towers / n;
    state.counters["ffmpeg_s"] = ffmpeg / n;
    state.counters["ratio"] = towers / ffmpeg;
    state.counters["longest_call_ms"] = longest * 1000;
    state.counters["calls"] = double(calls) / n;
}
BENCHMARK(BM_WaveformTowersBesideFfmpeg)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// An 800 x 500 waveform pane drawn from the three towers of the 10-minute
// file once they are complete (made and worked outside the timing), at 1,
// 100, 4410 and 33075 frames per unit: the level reads and the SVG text.
void BM_WaveformPaneOverCompleteTowers(benchmark::State &state) {
    Folder folder;
    auto opened = audiofile::openRecordingFile(folder.wav, folder.dir);
    if (!opened.opened) throw std::runtime_error(opened.failure);
    state::FileAudio audio(std::move(*opened.opened));
    std::optional<foundation::RealTime> hint = audio.description().duration.value;
    summary::WaveformTowers w = summary::makeWaveformTowers("bench", audio.frames(), hint, folder.dir);
    std::vector<summary::TowerWork> work = w.work(1, hint);
    for (summary::Progress p = summary::Progress::notStarted(); !p.isComplete();)
        p = summary::RegionWork::waveform(work, 40'000'000);
    const render::WaveformTowers towers{render::levelChooser(w.minimum), render::levelChooser(w.maximum),
                                        render::levelChooser(w.rms)};
    render::WaveformPane pane;
    pane.rate = rate, pane.width = 800, pane.height = 500;
    pane.timePerUnit = foundation::RealTime::fromFrames(rate, state.range(0));
    pane.start = foundation::RealTime::fromSeconds(200.0);
    for (auto _ : state) {
        const render::WaveformDrawing d = render::renderSummarisingWaveform(towers, pane);
        benchmark::DoNotOptimize(render::Svg::toText(d.document));
    }
    storage::FileCloseCallbacks::callAll();
}
BENCHMARK(BM_WaveformPaneOverCompleteTowers)->Arg(1)->Arg(100)->Arg(4410)->Arg(33075)->Unit(benchmark::kMillisecond);

// A constant-Q-like source: 10 minutes of 84-high columns at 44100 / 256
// columns per second, each made on demand.
streams::ColumnSource cqLikeColumns() {
    const double colRate = 44100.0 / 256;
    const int64_t length = int64_t(600 * colRate);
    return streams::ColumnSource{
        foundation::RealTime(), colRate, 84, [length](int64_t start, const RenderMode &, int64_t count) {
            int64_t s = std::clamp<int64_t>(start, 0, length);
            int64_t n = std::clamp<int64_t>(count - (s - start), 0, length - s);
            std::vector<std::vector<double>> cols(size_t(n), std::vector<double>(84));
            for (int64_t i = 0; i < n; ++i)
                for (int64_t b = 0; b < 84; ++b) cols[size_t(i)][size_t(b)] = std::sin(double((s + i) * 84 + b));
            auto data = n == 0 ? streams::emptyColumns(84)
                               : foundation::RealMatrix::fromVectorList(cols, foundation::StorageOrder::ColumnMajor);
            return streams::ReadResult{s, data, n, true};
        }};
}

void BM_CqLikeCoarsestLevelFirstRead(benchmark::State &state) {
    int64_t delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tower = summary::makeSpectrogramTower("cq", cqLikeColumns(), summary::spectrogramSpans, std::nullopt,
                                                   foundation::RealTime::fromSeconds(600), std::nullopt);
        const auto &coarsest = tower->levels().back();
        state.ResumeTiming();
        auto r = coarsest.source.read(0, RenderMode::withBudget(40'000'000), 8);
        delivered += r.count;
    }
    state.counters["columns"] = double(delivered) / double(state.iterations());
}
BENCHMARK(BM_CqLikeCoarsestLevelFirstRead)->Iterations(5)->Unit(benchmark::kMillisecond);

// The reassigning tower over one minute of 80-high component columns (hop
// 512 at 44.1 kHz), every level read to its end: the bytes its levels hold.
void BM_ReassigningTowerMemoryPerMinute(benchmark::State &state) {
    const double colRate = 44100.0 / 512;
    const int64_t length = int64_t(60 * colRate);
    streams::ComponentSource source{
        foundation::RealTime(), colRate, 80, [length](int64_t start, const RenderMode &, int64_t count) {
            int64_t s = std::clamp<int64_t>(start, 0, length);
            int64_t n = std::clamp<int64_t>(count - (s - start), 0, length - s);
            std::vector<std::vector<foundation::ComponentSummary>> cols;
            for (int64_t i = s; i < s + n; ++i) {
                std::vector<foundation::ComponentSummary> col(80);
                for (int64_t k = 0; k < 80; ++k)
                    col[size_t(k)] = {double((i * 7 + k * 13) % 97) / 97.0, i * 1000 + k, 1.0};
                cols.push_back(col);
            }
            auto data = cols.empty() ? streams::emptyColumnsOf<foundation::ComponentSummary>(80)
                                     : streams::ComponentMatrix::fromVectorList(cols, foundation::StorageOrder::ColumnMajor);
            return streams::ComponentReadResult{s, data, n, true};
        }};
    double bytes = 0;
    for (auto _ : state) {
        auto tower = summary::makeReassigningTower("re", source, foundation::RealTime::fromSeconds(60));
        bytes = 0;
        for (size_t l = 1; l < tower->levels().size(); ++l) {
            const auto &level = tower->levels()[l];
            auto r = level.source.read(0, RenderMode::complete(), length);
            bytes += double(r.count) * double(level.source.height) * sizeof(foundation::ComponentSummary);
        }
    }
    state.counters["MB_per_minute"] = bytes / 1e6;
}
BENCHMARK(BM_ReassigningTowerMemoryPerMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
