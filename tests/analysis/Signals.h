// Generated mono sources for the analysis tests: a source over samples held
// in memory, melodies of tones with four equal partials, and their bytes as
// 32-bit floats.
#pragma once

#include "foundation/Matrix.h"
#include "foundation/RealTime.h"
#include "streams/RandomAccess.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace analysistest {

inline constexpr double pi = 3.141592653589793;

// A source over the samples (every channel the same), at the given rate.
inline streams::RandomAccess memorySource(std::vector<double> samples, double rate = 24000.0, int64_t channels = 1) {
    auto data = std::make_shared<std::vector<double>>(std::move(samples));
    return streams::RandomAccess{
        foundation::RealTime(), rate, channels,
        [data, channels](int64_t start, const streams::RenderMode &, int64_t count) {
            const auto clipped = streams::clipRequest(start, count);
            const auto n = static_cast<int64_t>(data->size());
            if (!clipped || clipped->first >= n)
                return streams::emptyResult(streams::clippedStart(start), channels, foundation::StorageOrder::RowMajor);
            const int64_t s = clipped->first, e = std::min(n, s + clipped->second);
            std::vector<std::vector<double>> rows(channels, std::vector<double>(data->begin() + s, data->begin() + e));
            return streams::ReadResult{
                s, foundation::RealMatrix::fromVectorList(rows, foundation::StorageOrder::RowMajor), e - s, true};
        }};
}

// Tones at 24 kHz (partials 1-4 of equal strength) stepping through the MIDI
// pitches, each `noteSeconds` long, with a second of silence before and
// after; `a4` is the tuning of MIDI 69.
inline std::vector<double> melody(const std::vector<int> &pitches, double noteSeconds = 0.4, double a4 = 440.0) {
    std::vector<double> s(24000, 0.0);
    const auto frames = static_cast<int64_t>(std::lround(noteSeconds * 24000.0));
    for (int p : pitches) {
        const double f = a4 * std::pow(2.0, (p - 69) / 12.0);
        for (int64_t i = 0; i < frames; ++i) {
            double v = 0.0;
            for (int h = 1; h <= 4; ++h) v += std::sin(2 * pi * h * f * double(i) / 24000.0);
            s.push_back(0.1 * v);
        }
    }
    s.resize(s.size() + 24000, 0.0);
    return s;
}

// The samples as little-endian 32-bit floats (a float WAV file's data).
inline std::vector<uint8_t> float32Bytes(const std::vector<double> &samples) {
    std::vector<uint8_t> out;
    for (double v : samples) {
        const float f = static_cast<float>(v);
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return out;
}

}  // namespace analysistest
