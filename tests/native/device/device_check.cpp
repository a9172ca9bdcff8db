// Plays a 440 Hz tone on the default output device through the ksaio_
// functions, then reports the process CPU time used while ksaio_start ran.
//   device_check [seconds]    (default 2)
// Exits 1 when no device could be opened. Not run by the test suite.
#include "native/ks_device.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sys/resource.h>
#include <vector>

namespace {

struct Tone {
    int rate = 0;
    long total = 0;
    long given = 0;
    std::vector<double> values;
};

Tone *tone = nullptr;  // this program's one tone, read by the callback

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

extern "C" const double *ksaio_sample_callback(int, int channels, int frames, unsigned char *done) {
    if (tone->given >= tone->total) {
        *done = 1;
        return nullptr;
    }
    tone->values.resize(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(tone->given + i) / tone->rate;
        const double v = 0.2 * std::sin(2.0 * std::numbers::pi * 440.0 * t);
        for (int c = 0; c < channels; ++c) tone->values[static_cast<size_t>(i) * channels + c] = v;
    }
    tone->given += frames;
    return tone->values.data();
}

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    PlaybackHandle *h = ksaio_open_playback("device_check", 12, 0);
    if (const char *error = ksaio_get_io_error_text(h)) {
        std::fprintf(stderr, "device_check: %s\n", error);
        ksaio_close_playback(h);
        return 1;
    }
    Tone t;
    t.rate = ksaio_get_sample_rate(h);
    t.total = std::lround(seconds * t.rate);
    tone = &t;
    std::fprintf(stderr, "device_check: playing 440 Hz for %g s at %d Hz\n", seconds, t.rate);
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    ksaio_start(h, 1);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    ksaio_close_playback(h);
    std::fprintf(stderr, "device_check: ksaio_start took %.3f s, process CPU time %.4f s (%.2f%%)\n", elapsed, cpu,
                 100.0 * cpu / elapsed);
    return 0;
}
