// Summary towers: the waveform's three towers over a 10-minute stereo
// 44.1 kHz WAV, from the first 40 ms work call to complete, beside
// `ffmpeg -i f.wav -filter_complex showwavespic=s=1024x256 -frames:v 1
// out.png`, the two run alternately in each iteration (wall and CPU time of
// both sides, ffmpeg's from the usage of the waited-for children; the
// towers' page faults and context switches; the longest call and its CPU
// time, and the most CPU time one call took); the first budgeted
// read of a fresh constant-Q-like tower's coarsest level; the memory the
// reassigning tower's levels hold per minute.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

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
#include "panes/FileAudio.h"
#include "summary/RegionWork.h"
#include "summary/Towers.h"

namespace {

using Clock = std::chrono::steady_clock;
using streams::RenderMode;

// Rate of the generated WAV, in frames per second.
constexpr int rate = 44100;
constexpr int channels = 2;
// Ten minutes at 44.1 kHz is 26,460,000 frames.
constexpr int64_t frames = int64_t{rate} * 600;

// Makes a temporary folder and writes the ten-minute WAV into it. The destructor removes the
// folder with everything in it, including out.png and the towers' backing files.
struct Folder {
    std::string dir;
    std::string wav;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ks-bench-towers-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        wav = dir + "/ten-minutes.wav";
        // Writes frames frames at rate with channels channels, plus a further argument of 16.
        benchwav::writeWav(wav, frames, rate, channels, 16);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Converts a timeval to seconds (microseconds × 1e-6).
double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// CPU time and scheduling figures of this process (self) or of its waited-for
// children, so that each side's CPU time can be set beside its wall time.
struct Usage {
    double user = 0, sys = 0;
    double minorFaults = 0, majorFaults = 0, voluntarySwitches = 0, involuntarySwitches = 0;

    // getrusage totals only ever grow, so callers take one snapshot before and one after and
    // subtract. RUSAGE_SELF covers every thread of this process, and RUSAGE_CHILDREN covers only
    // children that have ended and been waited for.
    static Usage of(int who) {
        rusage r{};
        getrusage(who, &r);
        return Usage{seconds(r.ru_utime), seconds(r.ru_stime), double(r.ru_minflt),
                     double(r.ru_majflt), double(r.ru_nvcsw), double(r.ru_nivcsw)};
    }
    Usage operator-(const Usage &o) const {
        return Usage{user - o.user,
                     sys - o.sys,
                     minorFaults - o.minorFaults,
                     majorFaults - o.majorFaults,
                     voluntarySwitches - o.voluntarySwitches,
                     involuntarySwitches - o.involuntarySwitches};
    }
    Usage &operator+=(const Usage &o) {
        user += o.user, sys += o.sys, minorFaults += o.minorFaults, majorFaults += o.majorFaults;
        voluntarySwitches += o.voluntarySwitches, involuntarySwitches += o.involuntarySwitches;
        return *this;
    }
    double cpu() const { return user + sys; }
};

// CPU time of the calling thread alone. Unlike Usage, it leaves out work other threads do during a
// call.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct TowerRun {
    // Wall seconds from making the towers to completion.
    double total = 0;
    Usage usage;
    double longestCall = 0;
    double longestCallCpu = 0;
    // Zero-based number of the call with the longest wall time.
    int64_t longestCallIndex = 0;
    double mostCallCpu = 0;  // the largest CPU time of one call
    int64_t calls = 0;
};

// Opens the file (not timed), then works the three towers in 40 ms calls
// back to back until they are complete.
TowerRun workWaveformTowers(const Folder &folder) {
    // The file is opened before the clocks are read, so opening stays out of the measured time.
    auto opened = audiofile::openRecordingFile(folder.wav, storage::TempFolder(folder.dir), foundation::Clock::now);
    if (!opened.ok()) throw std::runtime_error(opened.error());
    panes::FileAudio audio(std::move(*opened));
    std::optional<foundation::RealTime> hint = audio.description().duration.value;
    TowerRun run;
    Usage before = Usage::of(RUSAGE_SELF);
    // Timing starts before makeWaveformTowers, so building the towers counts toward the total.
    Clock::time_point start = Clock::now();
    summary::WaveformTowers w = summary::makeWaveformTowers("bench", audio.frames(), hint,
                                                            storage::TempFolder(folder.dir), foundation::Clock::now);
    std::vector<summary::TowerWork> work = w.work(1, hint);
    // calls goes up after every call, including the one that reports completion.
    for (summary::Progress p = summary::Progress::notStarted(); !p.isComplete(); ++run.calls) {
        Clock::time_point callStart = Clock::now();
        double cpuStart = threadCpuSeconds();
        // Each call gets a budget of 40'000'000, the 40 ms call.
        p = summary::RegionWork::waveform(work, 40'000'000, foundation::Clock::now);
        double wall = seconds(Clock::now() - callStart);
        double cpu = threadCpuSeconds() - cpuStart;
        // Tracked apart from the longest wall call, because the call with the most CPU need not be
        // the slowest by wall time.
        run.mostCallCpu = std::max(run.mostCallCpu, cpu);
        // A strict greater-than keeps the first call on a tie.
        if (wall > run.longestCall) {
            run.longestCall = wall;
            run.longestCallCpu = cpu;
            run.longestCallIndex = run.calls;
        }
    }
    run.total = seconds(Clock::now() - start);
    // Process-wide usage, so work on other threads during the run is counted too.
    run.usage = Usage::of(RUSAGE_SELF) - before;
    return run;
}

struct PeerRun {
    double total = 0;
    Usage usage;  // of the shell and ffmpeg, once waited for
};

// std::system runs the command through a shell and waits for it, so the RUSAGE_CHILDREN difference
// covers the shell and ffmpeg of this run. -y lets each iteration overwrite out.png.
PeerRun runFfmpeg(const Folder &folder) {
    std::string cmd = "ffmpeg -nostdin -v error -y -i '" + folder.wav +
                      "' -filter_complex showwavespic=s=1024x256 -frames:v 1 '" + folder.dir + "/out.png'";
    Usage before = Usage::of(RUSAGE_CHILDREN);
    Clock::time_point start = Clock::now();
    // Any nonzero exit status throws, including when the shell cannot find ffmpeg.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    PeerRun run;
    run.total = seconds(Clock::now() - start);
    run.usage = Usage::of(RUSAGE_CHILDREN) - before;
    return run;
}

void BM_WaveformTowersBesideFfmpeg(benchmark::State &state) {
    Folder folder;
    double towers = 0, ffmpeg = 0;
    Usage towersUsage, ffmpegUsage;
    TowerRun longest;
    double mostCallCpu = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        TowerRun run = workWaveformTowers(folder);
        PeerRun f = runFfmpeg(folder);
        // Under UseManualTime the reported iteration time is the towers' total alone, and ffmpeg
        // shows up only in the counters.
        state.SetIterationTime(run.total);
        towers += run.total;
        ffmpeg += f.total;
        towersUsage += run.usage;
        ffmpegUsage += f.usage;
        // Keeps the whole run that had the longest call, so the call's wall time, CPU time and
        // index all come from the same call.
        if (run.longestCall > longest.longestCall) longest = run;
        mostCallCpu = std::max(mostCallCpu, run.mostCallCpu);
        calls += run.calls;
    }
    double n = double(state.iterations());
    state.counters["towers_s"] = towers / n;
    state.counters["towers_cpu_s"] = towersUsage.cpu() / n;
    state.counters["towers_sys_s"] = towersUsage.sys / n;
    state.counters["towers_minflt"] = towersUsage.minorFaults / n;
    state.counters["towers_invol_sw"] = towersUsage.involuntarySwitches / n;
    state.counters["towers_vol_sw"] = towersUsage.voluntarySwitches / n;
    state.counters["ffmpeg_s"] = ffmpeg / n;
    state.counters["ffmpeg_cpu_s"] = ffmpegUsage.cpu() / n;
    // Above 1 means the towers took longer than ffmpeg.
    state.counters["ratio"] = towers / ffmpeg;
    state.counters["cpu_ratio"] = towersUsage.cpu() / ffmpegUsage.cpu();
    state.counters["longest_call_ms"] = longest.longestCall * 1000;
    state.counters["longest_call_cpu_ms"] = longest.longestCallCpu * 1000;
    state.counters["longest_call_index"] = double(longest.longestCallIndex);
    state.counters["most_call_cpu_ms"] = mostCallCpu * 1000;
    // Mean number of calls one run needed to complete.
    state.counters["calls"] = double(calls) / n;
}
BENCHMARK(BM_WaveformTowersBesideFfmpeg)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// An 800 x 500 waveform pane drawn from the three towers of the 10-minute
// file once they are complete (made and worked outside the timing), at 1,
// 100, 4410 and 33075 frames per unit: the level reads and the SVG text.
void BM_WaveformPaneOverCompleteTowers(benchmark::State &state) {
    Folder folder;
    auto opened = audiofile::openRecordingFile(folder.wav, storage::TempFolder(folder.dir), foundation::Clock::now);
    if (!opened.ok()) throw std::runtime_error(opened.error());
    panes::FileAudio audio(std::move(*opened));
    std::optional<foundation::RealTime> hint = audio.description().duration.value;
    summary::WaveformTowers w = summary::makeWaveformTowers("bench", audio.frames(), hint,
                                                            storage::TempFolder(folder.dir), foundation::Clock::now);
    std::vector<summary::TowerWork> work = w.work(1, hint);
    // Works the towers to completion before timing, so the loop below measures only drawing.
    for (summary::Progress p = summary::Progress::notStarted(); !p.isComplete();)
        p = summary::RegionWork::waveform(work, 40'000'000, foundation::Clock::now);
    const render::WaveformTowers towers{render::levelChooser(w.minimum), render::levelChooser(w.maximum),
                                        render::levelChooser(w.rms)};
    render::WaveformPane pane;
    pane.rate = rate, pane.width = 800, pane.height = 500;
    // A unit is Arg frames at 44.1 kHz. Arg 4410 gives 0.1 s per unit, so 800 units span 80 s. Arg
    // 33075 gives 0.75 s per unit, so 800 units span 600 s from 200 s, running past the file's end
    // at 600 s.
    pane.timePerUnit = foundation::RealTime::fromFrames(rate, state.range(0));
    pane.start = foundation::RealTime::fromSeconds(200.0);
    for (auto _ : state) {
        const render::WaveformDrawing d = render::renderSummarisingWaveform(towers, pane, foundation::Clock::now);
        // Turning the drawing into SVG text is part of the timed work.
        benchmark::DoNotOptimize(render::Svg::toText(d.document));
    }
}
BENCHMARK(BM_WaveformPaneOverCompleteTowers)->Arg(1)->Arg(100)->Arg(4410)->Arg(33075)->Unit(benchmark::kMillisecond);

// A constant-Q-like source: 10 minutes of 84-high columns at 44100 / 256
// columns per second, each made on demand.
streams::ColumnSource cqLikeColumns() {
    const double colRate = 44100.0 / 256;
    // 600 × 172.265625 = 103,359.375, truncated to 103,359 columns.
    const int64_t length = int64_t(600 * colRate);
    return streams::ColumnSource{
        foundation::RealTime(), colRate, 84, [length](int64_t start, const RenderMode &, int64_t count) {
            // Clamps the start into [0, length]. The count then loses the part that lay before 0:
            // start −10, count 20 gives s = 0, n = 10.
            int64_t s = std::clamp<int64_t>(start, 0, length);
            int64_t n = std::clamp<int64_t>(count - (s - start), 0, length - s);
            std::vector<std::vector<double>> cols(size_t(n), std::vector<double>(84));
            for (int64_t i = 0; i < n; ++i)
                for (int64_t b = 0; b < 84; ++b) cols[size_t(i)][size_t(b)] = std::sin(double((s + i) * 84 + b));
            // An empty result uses emptyColumns(84) instead of a matrix built from no columns.
            auto data = n == 0 ? streams::emptyColumns(84)
                               : foundation::RealMatrix::fromVectorList(cols, foundation::StorageOrder::ColumnMajor);
            return streams::ReadResult{s, data, n, true};
        }};
}

void BM_CqLikeCoarsestLevelFirstRead(benchmark::State &state) {
    int64_t delivered = 0;
    for (auto _ : state) {
        // Building the tower is paused out, so only the first budgeted read is timed.
        state.PauseTiming();
        auto tower = summary::makeSpectrogramTower("cq", cqLikeColumns(), summary::spectrogramSpans, std::nullopt,
                                                   foundation::RealTime::fromSeconds(600), storage::TempFolder(),
                                                   foundation::Clock::now);
        const auto &coarsest = tower->levels().back();
        state.ResumeTiming();
        // Asks the coarsest level for up to 8 columns under a budget of 40'000'000. The counter
        // averages how many columns came back.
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
    // 60 × 86.1328125 = 5,167.97, truncated to 5,167 columns.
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
        auto tower =
            summary::makeReassigningTower("re", source, foundation::RealTime::fromSeconds(60), summary::TempDir(),
                                          foundation::Clock::now);
        // Reset in each iteration, so the counter reports one tower's bytes.
        bytes = 0;
        // Starts at index 1, so level 0 is left out of the total.
        for (size_t l = 1; l < tower->levels().size(); ++l) {
            const auto &level = tower->levels()[l];
            // Asks for length columns from every level. The returned count is what that level
            // holds, and count × height × the element size gives its bytes.
            auto r = level.source.read(0, RenderMode::complete(), length);
            bytes += double(r.count) * double(level.source.height) * sizeof(foundation::ComponentSummary);
        }
    }
    // Megabytes as 1e6 bytes, for one minute of columns.
    state.counters["MB_per_minute"] = bytes / 1e6;
}
BENCHMARK(BM_ReassigningTowerMemoryPerMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
