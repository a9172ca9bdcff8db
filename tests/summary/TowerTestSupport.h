// Fake sources, level builders and clocks for the summary tower tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "streams/RandomAccess.h"
#include "summary/SummaryTower.h"

namespace towertest {

using streams::ColumnSource;
using streams::ReadResult;
using streams::RenderMode;

// A source of `length` one-value frames (frame i has the value i) that
// records each read it answers and, under a budget, delivers at most `perRead`
// frames (a short final answer at its end).
struct FakeSource {
    int64_t length = 0;
    int64_t perRead = INT64_MAX;
    std::vector<std::pair<int64_t, int64_t>> reads;  // (start, count) asked
    std::vector<RenderMode> modes;
    std::function<void()> onRead;  // e.g. advance a fake clock

    ReadResult read(int64_t start, const RenderMode &mode, int64_t count) {
        reads.emplace_back(start, count);
        modes.push_back(mode);
        if (onRead) onRead();
        auto clipped = streams::clipRequest(start, count);
        if (!clipped) return streams::emptyResult(streams::clippedStart(start), 1);
        std::tie(start, count) = *clipped;
        int64_t n = std::max<int64_t>(0, std::min(count, length - start));
        bool limited = mode.kind() == RenderMode::Kind::WithBudget && n > perRead;
        if (limited) n = perRead;
        std::vector<foundation::RealVec> cols;
        for (int64_t i = 0; i < n; ++i) cols.push_back(foundation::share(std::vector<double>{double(start + i)}));
        streams::RealMatrix data = cols.empty() ? streams::emptyColumns(1)
                                                : streams::RealMatrix::fromVectorList(cols, streams::StorageOrder::ColumnMajor);
        return ReadResult{start, data, n, !limited};
    }
};

inline ColumnSource sourceOf(const std::shared_ptr<FakeSource> &f, double rate) {
    return ColumnSource{foundation::RealTime(), rate, 1,
                        [f](int64_t s, const RenderMode &m, int64_t c) { return f->read(s, m, c); }};
}

// A builder of synthetic levels that reach span below * (requested div
// below), each a fake source of the right length over `baseLength` frames;
// the fakes it made are kept in `made`.
struct FakeBuilder {
    explicit FakeBuilder(int64_t length) : baseLength(length) {}
    int64_t baseLength = 0;
    std::vector<std::shared_ptr<FakeSource>> made;

    summary::LevelBuilder<ColumnSource> builder() {
        return [this](const summary::Level<ColumnSource> &below, int64_t requested) {
            int64_t k = requested / below.span;
            int64_t span = below.span * k;
            auto f = std::make_shared<FakeSource>();
            f->length = (baseLength + span - 1) / span;
            made.push_back(f);
            return std::pair{sourceOf(f, below.source.rate / double(k)), span};
        };
    }
};

// The first row of a matrix of columns.
inline std::vector<double> valuesOf(const streams::RealMatrix &m) {
    std::vector<double> out;
    for (int64_t c = 0; c < m.columns(); ++c) out.push_back(streams::RealMatrix::at(m, 0, c));
    return out;
}

// A clock that moves only when told to.
struct FakeClock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1000);
    foundation::ClockFn fn() const {
        auto n = now;
        return [n] { return *n; };
    }
    void advance(int64_t d) const { *now += d; }
};

}  // namespace towertest
