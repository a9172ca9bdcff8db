// The waveform's three towers alone over one WAV file, as the server builds
// them for a loaded recording: the file opened as a recording (not timed),
// then the towers made and worked in 40 ms calls back to back until they are
// complete. Reports wall and process CPU seconds and the number of calls.
//
// scripts/bench-regions runs this beside the server loading the same file
// (KS_BENCH_WAV names it, KS_BENCH_TMP the folder for the towers' files);
// run alone it writes its own 10-minute stereo 44.1 kHz 16-bit file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "audiofile/Loading.h"
#include "bench/BenchWav.h"
#include "panes/FileAudio.h"
#include "summary/RegionWork.h"
#include "summary/Towers.h"

namespace {

using Clock = std::chrono::steady_clock;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The file to load: KS_BENCH_WAV when set, else a file written here.
struct Input {
    std::string dir;
    std::string wav;
    bool owned = false;
    Input() {
        if (const char *given = std::getenv("KS_BENCH_WAV")) {
            wav = given;
            const char *tmp = std::getenv("KS_BENCH_TMP");
            dir = tmp ? tmp : std::filesystem::path(wav).parent_path().string();
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "ks-bench-load-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern, wav = dir + "/ten-minutes.wav", owned = true;
        benchwav::writeWav(wav, int64_t{44100} * 600, 44100, 2, 16);
    }
    ~Input() {
        if (owned) std::filesystem::remove_all(dir);
    }
};

void BM_WaveformTowersAlone(benchmark::State &state) {
    Input input;
    double wall = 0, cpu = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        auto opened = audiofile::openRecordingFile(input.wav, storage::TempFolder(input.dir), foundation::Clock::now);
        if (!opened.ok()) throw std::runtime_error(opened.error());
        panes::FileAudio audio(std::move(*opened));
        const std::optional<foundation::RealTime> hint = audio.description().duration.value;
        const double cpuBefore = processCpuSeconds();
        const Clock::time_point start = Clock::now();
        summary::WaveformTowers w = summary::makeWaveformTowers("bench", audio.frames(), hint,
                                                                storage::TempFolder(input.dir), foundation::Clock::now);
        w.setBaseLength([&audio] { return audio.knownFrameCount(); });
        std::vector<summary::TowerWork> work = w.work(1, hint);
        for (summary::Progress p = summary::Progress::notStarted(); !p.isComplete(); ++calls)
            p = summary::RegionWork::waveform(work, 40'000'000, foundation::Clock::now);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        cpu += processCpuSeconds() - cpuBefore;
        wall += took;
        state.SetIterationTime(took);
    }
    const double n = double(state.iterations());
    state.counters["wall_s"] = wall / n;
    state.counters["cpu_s"] = cpu / n;
    state.counters["calls"] = double(calls) / n;
}
BENCHMARK(BM_WaveformTowersAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
