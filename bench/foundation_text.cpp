// Costs of the logging gate, the number formatters, interpolation and the
// RealTime conversions.
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RealTime.h"
#include "foundation/StringInterpolate.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace foundation;

namespace {

// A call site whose category is disabled: one memo load, no texts built.
void BM_LogDisabledCategory(benchmark::State &state) {
    ::setenv("LOGCATS", "*,-cq", 1);
    // The counter changes every round and goes through DoNotOptimize, so the loop keeps a visible
    // effect even when the logging call does nothing.
    int64_t n = 0;
    for (auto _ : state) {
        // The arguments are handed over as a lambda rather than as built texts, so a closed gate
        // can skip the Format::integer call altogether.
        Log::info(LogCategory::Cq, "column %1 of %2", [&] { return LogArgs{Format::integer(n), "x"}; });
        benchmark::DoNotOptimize(++n);
    }
}
BENCHMARK(BM_LogDisabledCategory);

// A call site whose level is disabled (INFO under the default LOGLEVEL).
void BM_LogDisabledLevel(benchmark::State &state) {
    ::unsetenv("LOGLEVEL");
    // Counted the same way as the category case, so the two gates can be compared.
    int64_t n = 0;
    for (auto _ : state) {
        Log::info(LogCategory::App, "column %1", [&] { return LogArgs{Format::integer(n)}; });
        benchmark::DoNotOptimize(++n);
    }
}
BENCHMARK(BM_LogDisabledLevel);

void BM_FormatReal(benchmark::State &state) {
    double x = 0.123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format::real(x));
        // Stepping by one keeps the fraction while changing the value each round, so the
        // formatting of one constant cannot be hoisted out of the loop.
        x += 1.0;
    }
}
BENCHMARK(BM_FormatReal);

void BM_FormatInteger(benchmark::State &state) {
    int64_t n = -123456789;
    for (auto _ : state) benchmark::DoNotOptimize(Format::integer(n++));
}
BENCHMARK(BM_FormatInteger);

void BM_Interpolate(benchmark::State &state) {
    // Three arguments, one for each of the placeholders %1 to %3.
    const LogArgs args{"SummaryTower", "12", "0.5"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringInterpolate::interpolate("[summarytower] %1[%2].work: complete at %3 s", args));
    }
}
BENCHMARK(BM_Interpolate);

void BM_RealTimeFromFramesExact(benchmark::State &state) {
    int64_t frames = 0;
    // A whole-numbered rate, beside the fractional rate of 22050.5 below.
    for (auto _ : state) benchmark::DoNotOptimize(RealTime::fromFrames(44100.0, frames++));
}
BENCHMARK(BM_RealTimeFromFramesExact);

void BM_RealTimeToFramesExact(benchmark::State &state) {
    int64_t ticks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RealTime::fromTicks(ticks).toFrames(48000.0, Rounding::Nearest));
        // A new tick count each round, 12345 apart, so each conversion starts from a different
        // value.
        ticks += 12345;
    }
}
BENCHMARK(BM_RealTimeToFramesExact);

void BM_RealTimeFromFramesReal(benchmark::State &state) {
    int64_t frames = 0;
    for (auto _ : state) benchmark::DoNotOptimize(RealTime::fromFrames(22050.5, frames++));
}
BENCHMARK(BM_RealTimeFromFramesReal);

}  // namespace

BENCHMARK_MAIN();
