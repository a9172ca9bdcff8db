// Reading audio files through the C interface beside the system's own tools:
// a 10-minute stereo 44.1 kHz WAV read in 4096-frame blocks beside
// `cat file > /dev/null`, and the same audio as MP3 decoded through the
// platform layer beside `ffmpeg -i file.mp3 -f f32le -y /dev/null`.
#include "native/audio/AudioFiles.h"

#include <benchmark/benchmark.h>

#include "bench/BenchWav.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
// 26,460,000 frames, ten minutes at 44.1 kHz; at 16-bit stereo that is 105,840,000 bytes of
// samples.
constexpr int64_t frames = int64_t{rate} * 600;

void writeWav(const std::string &path, int bits) { benchwav::writeWav(path, frames, rate, channels, bits); }

// A temporary folder with the 16- and 24-bit WAVs and an MP3 that ffmpeg encodes from the 16-bit
// one at 192 kbit/s. Construction throws when the folder cannot be made or ffmpeg fails, and the
// destructor removes the folder, ignoring errors.
struct Files {
    std::string dir;
    std::string wav16;
    std::string wav24;
    std::string mp3;

    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ks-bench-audio-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        wav16 = dir + "/ten-minutes-16.wav";
        wav24 = dir + "/ten-minutes-24.wav";
        mp3 = dir + "/ten-minutes.mp3";
        writeWav(wav16, 16);
        writeWav(wav24, 24);
        std::string cmd = "ffmpeg -nostdin -v error -y -i '" + wav16 + "' -c:a libmp3lame -b:a 192k '" + mp3 + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the MP3");
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on first use, which each benchmark reaches before its timing loop, so writing and encoding
// are never timed; every benchmark shares these files.
const Files &files() {
    static Files f;
    return f;
}

// Sums what each read returns until a read returns 0; a non-null error text right after opening is
// thrown instead.
uint64_t readThrough(const std::string &path) {
    kestrum::AudioReader reader(path);
    if (const char *e = reader.errorText()) throw std::runtime_error(e);
    std::vector<double> out(4096 * channels);
    uint64_t total = 0;
    uint64_t got = 0;
    while ((got = reader.read(4096, out.data())) > 0) total += got;
    return total;
}

// Each iteration starts a shell, so the times include starting the process; a nonzero exit status
// marks the benchmark skipped, naming the command.
void run(benchmark::State &state, const std::string &command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    }
}

void BM_WavRead16(benchmark::State &state) {
    const std::string &path = files().wav16;
    for (auto _ : state) benchmark::DoNotOptimize(readThrough(path));
}

void BM_WavRead24(benchmark::State &state) {
    const std::string &path = files().wav24;
    for (auto _ : state) benchmark::DoNotOptimize(readThrough(path));
}

void BM_Cat16(benchmark::State &state) { run(state, "cat '" + files().wav16 + "' > /dev/null"); }

void BM_Cat24(benchmark::State &state) { run(state, "cat '" + files().wav24 + "' > /dev/null"); }

void BM_Mp3Decode(benchmark::State &state) {
    const std::string &path = files().mp3;
    for (auto _ : state) benchmark::DoNotOptimize(readThrough(path));
}

void BM_Mp3FfmpegTool(benchmark::State &state) {
    run(state, "ffmpeg -nostdin -v error -i '" + files().mp3 + "' -f f32le -y /dev/null");
}

}  // namespace

// Each tool is registered just before the reader of the same file so their results sit side by
// side: five iterations per repetition, three repetitions, and only the aggregates are reported.
BENCHMARK(BM_Cat16)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WavRead16)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Cat24)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WavRead24)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
// MP3 decoding runs two iterations per repetition instead of five.
BENCHMARK(BM_Mp3FfmpegTool)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Mp3Decode)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
