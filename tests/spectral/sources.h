// Sources for the spectral tests: random-access audio over fixed channel
// vectors, with a count of reads and an optional cap on the frames a read
// delivers.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "foundation/Matrix.h"
#include "streams/RandomAccess.h"

namespace spectral_test {

using foundation::RealMatrix;
using foundation::StorageOrder;

struct SourceLog {
    int reads = 0;
    std::vector<std::pair<int64_t, int64_t>> requests;  // (start, count)
};

// A source of the given channels at `rate`; reads deliver row-major blocks
// of at most `cap` frames (no cap when 0).
inline streams::RandomAccess channelSource(std::vector<std::vector<double>> channels, double rate,
                                           std::shared_ptr<SourceLog> log = nullptr, int64_t cap = 0) {
    auto data = std::make_shared<const std::vector<std::vector<double>>>(std::move(channels));
    int64_t height = static_cast<int64_t>(data->size());
    int64_t frames = data->empty() ? 0 : static_cast<int64_t>(data->front().size());
    return streams::RandomAccess{
        foundation::RealTime(), rate, height,
        [data, height, frames, log, cap](int64_t start, const streams::RenderMode &, int64_t count) {
            if (log) {
                ++log->reads;
                log->requests.push_back({start, count});
            }
            if (start < 0) start = 0;
            int64_t n = std::max<int64_t>(0, std::min(count, frames - start));
            if (cap > 0) n = std::min(n, cap);
            std::vector<std::vector<double>> rows;
            for (const auto &c : *data) rows.emplace_back(c.begin() + start, c.begin() + start + n);
            if (rows.empty() || n == 0) return streams::emptyResult(start, height, StorageOrder::RowMajor);
            return streams::ReadResult{start, RealMatrix::fromVectorList(std::move(rows), StorageOrder::RowMajor), n,
                                       true};
        }};
}

inline streams::RandomAccess monoSource(std::vector<double> samples, double rate,
                                        std::shared_ptr<SourceLog> log = nullptr, int64_t cap = 0) {
    return channelSource({std::move(samples)}, rate, std::move(log), cap);
}

// amplitude * sin(2 pi f n / rate) for n = 0 .. frames - 1.
inline std::vector<double> sine(int64_t frames, double frequency, double rate, double amplitude = 1.0) {
    std::vector<double> out(static_cast<size_t>(frames));
    for (int64_t n = 0; n < frames; ++n)
        out[static_cast<size_t>(n)] = amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(n) / rate);
    return out;
}

}  // namespace spectral_test
