// Small fakes for the stream tests: block streams over a list of blocks,
// sources over a fixed set of columns, and log capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "foundation/RealTime.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

namespace fakes {

using foundation::RealMatrix;
using foundation::RealTime;
using foundation::StorageOrder;

// Sets the log environment and gives the process logger the fresh start of a
// new process, so that it reads LOGLEVEL and LOGCATS again at its next line
// (the tests of a suite share one process).
inline void logEnv(const char *level, const char *cats) {
    if (level) ::setenv("LOGLEVEL", level, 1);
    else ::unsetenv("LOGLEVEL");
    if (cats) ::setenv("LOGCATS", cats, 1);
    else ::unsetenv("LOGCATS");
    foundation::Logger &logger = foundation::Log::process();
    logger.~Logger();
    new (&logger) foundation::Logger();
}

// A one-column block whose values are v, v + 0.5, ... (height values).
inline RealMatrix column(double v, int64_t height = 2) {
    std::vector<double> c;
    for (int64_t i = 0; i < height; ++i) c.push_back(v + 0.5 * double(i));
    return RealMatrix::fromVectorList(std::vector<std::vector<double>>{c}, StorageOrder::ColumnMajor);
}

// How many blocks every copy of a stream has read, and seeks made.
struct Counters {
    int reads = 0;
    int seeks = 0;
};

// Blocks i = 0 .. n - 1, block i beginning at origin + i * hop ticks; block i
// is column(first + i). Optionally throws when asked for block `throwAt`, and
// can seek to any block boundary.
class ListStream : public streams::BlockStream {
public:
    struct Spec {
        int64_t blocks = 3;
        int64_t height = 2;
        double first = 0.0;
        int64_t originTicks = 0;
        int64_t hopTicks = 40000;
        std::optional<int64_t> throwAt = std::nullopt;
        bool seekable = false;
        int64_t columnsPerBlock = 1;
    };
    ListStream(Spec s, std::shared_ptr<Counters> c = std::make_shared<Counters>())
        : spec_(s), counters_(std::move(c)) {}

    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<ListStream>(*this); }
    std::optional<RealMatrix> read() override {
        if (spec_.throwAt && next_ == *spec_.throwAt) throw foundation::Fail("stream failed");
        if (next_ >= spec_.blocks) return std::nullopt;
        ++counters_->reads;
        int64_t i = next_++;
        if (spec_.columnsPerBlock == 1) return column(spec_.first + double(i), spec_.height);
        std::vector<RealMatrix> cols;
        for (int64_t k = 0; k < spec_.columnsPerBlock; ++k)
            cols.push_back(column(spec_.first + double(i * spec_.columnsPerBlock + k), spec_.height));
        return RealMatrix::concatColumns(cols);
    }
    RealTime time() const override { return RealTime::fromTicks(spec_.originTicks + next_ * spec_.hopTicks); }
    RealTime startTime() const override { return RealTime::fromTicks(spec_.originTicks); }
    bool canSeek() const override { return spec_.seekable; }
    bool seek(RealTime target, const streams::Deadline &) override {
        if (!spec_.seekable) return false;
        ++counters_->seeks;
        int64_t b = (target.ticks() - spec_.originTicks) / spec_.hopTicks;
        if (b < 0) b = 0;
        next_ = b;
        return true;
    }
    int64_t next() const { return next_; }

private:
    Spec spec_;
    std::shared_ptr<Counters> counters_;
    int64_t next_ = 0;
};

// A source of n columns of the given height; column i holds i, i + 0.5, ...
// It delivers what it has of the clipped request and counts its reads.
inline streams::RandomAccess columnsSource(int64_t n, int64_t height, std::shared_ptr<int> reads = nullptr) {
    return streams::RandomAccess{
        RealTime(), 100.0, height, [n, height, reads](int64_t start, const streams::RenderMode &, int64_t count) {
            if (reads) ++*reads;
            auto c = streams::clipRequest(start, count);
            if (!c) return streams::emptyResult(streams::clippedStart(start), height);
            auto [s, k] = *c;
            std::vector<std::vector<double>> cols;
            for (int64_t i = s; i - s < k && i < n; ++i) {
                std::vector<double> v;
                for (int64_t h = 0; h < height; ++h) v.push_back(double(i) + 0.5 * double(h));
                cols.push_back(v);
            }
            if (cols.empty()) return streams::ReadResult{s, streams::emptyColumns(height), 0, true};
            int64_t got = int64_t(cols.size());
            return streams::ReadResult{s, RealMatrix::fromVectorList(cols, StorageOrder::ColumnMajor), got, true};
        }};
}

// The columns of a matrix as plain vectors.
inline std::vector<std::vector<double>> columnsOf(const RealMatrix &m) {
    std::vector<std::vector<double>> out;
    if (m.columns() == 0) return out;
    for (const auto &v : RealMatrix::disassembleVectors(m, StorageOrder::ColumnMajor)) out.emplace_back(*v);
    return out;
}

// The first value of every column.
inline std::vector<double> firstValues(const RealMatrix &m) {
    std::vector<double> out;
    for (const auto &c : columnsOf(m)) out.push_back(c.at(0));
    return out;
}

}  // namespace fakes

#include "streams/SampleStream.h"

namespace fakes {

// A sample stream of `frames` frames at `rate`; frame i of channel c holds
// i + 1000 * c. Reads deliver at most `maxPerRead` frames.
class CountingSampleStream : public streams::SampleStream {
public:
    struct Spec {
        int64_t frames = 100;
        int64_t channels = 1;
        double rate = 44100.0;
        int64_t originTicks = 0;
        std::optional<RealTime> hint = std::nullopt;
        int64_t maxPerRead = INT64_MAX;
    };
    CountingSampleStream(Spec s, std::shared_ptr<std::vector<int64_t>> asked = nullptr)
        : spec_(s), asked_(std::move(asked)) {}
    std::unique_ptr<streams::SampleStream> clone() const override {
        return std::make_unique<CountingSampleStream>(*this);
    }
    int64_t channels() const override { return spec_.channels; }
    double rate() const override { return spec_.rate; }
    RealTime startTime() const override { return RealTime::fromTicks(spec_.originTicks); }
    std::optional<RealTime> durationHint() const override { return spec_.hint; }
    RealTime time() const override { return startTime() + RealTime::fromFrames(spec_.rate, pos_); }
    RealMatrix read(int64_t n) override {
        if (asked_) asked_->push_back(n);
        int64_t k = std::max<int64_t>(0, std::min({n, spec_.frames - pos_, spec_.maxPerRead}));
        std::vector<std::vector<double>> rows(size_t(spec_.channels));
        for (int64_t c = 0; c < spec_.channels; ++c)
            for (int64_t i = 0; i < k; ++i) rows[size_t(c)].push_back(double(pos_ + i + 1000 * c));
        pos_ += k;
        return streams::blockFromChannels(rows, spec_.channels);
    }

private:
    Spec spec_;
    std::shared_ptr<std::vector<int64_t>> asked_;
    int64_t pos_ = 0;
};

// The values of row r of a matrix.
inline std::vector<double> row(const RealMatrix &m, int64_t r) {
    return *RealMatrix::vectorAt(r, m, StorageOrder::RowMajor);
}

}  // namespace fakes

#include <functional>

namespace fakes {

// Blocks of `columnsPerBlock` columns of `height` elements of T; column c,
// row r holds gen(c, r). Block i begins at origin + i * hop ticks. With
// rowMajor, every block is one row-major row (one column of the source).
// Counts the blocks every copy has read.
template <class T>
class GeneratedStream : public streams::BasicBlockStream<foundation::Matrix<T>> {
public:
    using M = foundation::Matrix<T>;
    struct Spec {
        int64_t blocks = 3;
        int64_t height = 2;
        int64_t columnsPerBlock = 1;
        int64_t originTicks = 0;
        int64_t hopTicks = 40000;
        bool rowMajor = false;
    };
    using Gen = std::function<T(int64_t column, int64_t row)>;

    GeneratedStream(Spec s, Gen gen, std::shared_ptr<int> reads = std::make_shared<int>(0))
        : spec_(s), gen_(std::move(gen)), reads_(std::move(reads)) {}

    std::unique_ptr<streams::BasicBlockStream<M>> clone() const override {
        return std::make_unique<GeneratedStream>(*this);
    }
    std::optional<M> read() override {
        if (next_ >= spec_.blocks) return std::nullopt;
        ++*reads_;
        int64_t i = next_++;
        std::vector<std::vector<T>> cols;
        for (int64_t k = 0; k < spec_.columnsPerBlock; ++k) {
            std::vector<T> c;
            for (int64_t r = 0; r < spec_.height; ++r) c.push_back(gen_(i * spec_.columnsPerBlock + k, r));
            cols.push_back(std::move(c));
        }
        return M::fromVectorList(std::move(cols), spec_.rowMajor ? StorageOrder::RowMajor : StorageOrder::ColumnMajor);
    }
    RealTime time() const override { return RealTime::fromTicks(spec_.originTicks + next_ * spec_.hopTicks); }
    RealTime startTime() const override { return RealTime::fromTicks(spec_.originTicks); }

private:
    Spec spec_;
    Gen gen_;
    std::shared_ptr<int> reads_;
    int64_t next_ = 0;
};

// A clock that moves on by `step` at every reading and counts its readings.
struct SteppingClock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(0);
    std::shared_ptr<int> readings = std::make_shared<int>(0);
    int64_t step = 0;

    foundation::ClockFn fn() const {
        auto n = now;
        auto r = readings;
        int64_t s = step;
        return [n, r, s] {
            ++*r;
            *n += s;
            return *n;
        };
    }
};

}  // namespace fakes
