/*
 * Buffers a stateful sample stream into per-channel arrays so callers can read any frame range
 * again. The stream is only read forward, in steps sized from the duration hint, and every frame
 * read is kept. read() pulls more frames according to the render mode, then copies the requested
 * range out of the buffer. wrap() exposes an instance as a column source whose reader holds it
 * shared.
 */
#include "streams/LinearRandomAccess.h"

#include <algorithm>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"

namespace streams {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
using foundation::Rounding;
namespace Checked = foundation::Checked;
namespace Format = foundation::Format;
namespace Log = foundation::Log;

namespace {

// Both the category and the info level must be enabled, so the log arguments are only formatted
// when they will be shown.
bool infoShown(LogCategory category) {
    return Log::isCategoryEnabled(category) && Log::isLevelEnabled(LogLevel::Info);
}

}  // namespace

// Without a hint this gives a 2048-frame buffer and an 8-frame minimum step. With a hint, 44100
// frames gives a buffer of 48510 and a minimum step of the next power of two from 44.
LinearRandomAccess::Sizing LinearRandomAccess::sizing(double rate, std::optional<RealTime> durationHint) {
    Sizing s;
    if (!durationHint) {
        s.hintFrames = 0;
        s.initialBufferLength = 2048;
        s.plausibleMinIncrement = 8;
    } else {
        s.hintFrames = durationHint->toFrames(rate, Rounding::Ceiling);
        s.initialBufferLength = foundation::Real::toInt64(double(s.hintFrames) * 1.1, Rounding::Nearest);
        int64_t n = foundation::Real::toInt64(double(s.hintFrames) / 1000.0, Rounding::Nearest);
        s.plausibleMinIncrement = foundation::MathUtil::nextPowerOfTwo(n);
    }
    // The maximum step never falls below maxIncrementFloor or below the minimum step.
    s.plausibleMaxIncrement = std::max(s.plausibleMinIncrement, maxIncrementFloor);
    return s;
}

std::shared_ptr<LinearRandomAccess> LinearRandomAccess::make(std::unique_ptr<SampleStream> stream,
                                                             int64_t channels, RealTime startTime,
                                                             std::optional<RealTime> durationHint, double rate,
                                                             LogCategory category, storage::InstanceCounter &instances,
                                                             const foundation::ClockFn &clock) {
    // The id is taken first so that both log lines and the instance carry the same number.
    int64_t id = instances.take();
    if (infoShown(category))
        Log::emit(LogLevel::Info,
                  Log::prefix(category) +
                      "LinearRandomAccessFromStatefulSampleStreamFn[%1].wrap: %2 channels, start time %3, "
                      "duration hint %4, rate %5",
                  LogArgs{Format::integer(id), Format::integer(channels), Format::time(startTime),
                          Format::time(durationHint), Format::real(rate)});
    Sizing s = sizing(rate, durationHint);
    if (infoShown(category))
        Log::emit(LogLevel::Info,
                  Log::prefix(category) +
                      "LinearRandomAccessFromStatefulSampleStreamFn[%1]: hintFrames %2, initialBufferLength %3, "
                      "plausibleMinIncrement %4, plausibleMaxIncrement %5",
                  LogArgs{Format::integer(id), Format::integer(s.hintFrames), Format::integer(s.initialBufferLength),
                          Format::integer(s.plausibleMinIncrement), Format::integer(s.plausibleMaxIncrement)});
    return std::make_shared<LinearRandomAccess>(std::move(stream), channels, s, id, clock);
}

ColumnSource LinearRandomAccess::wrap(std::unique_ptr<SampleStream> stream, int64_t channels, RealTime startTime,
                                      std::optional<RealTime> durationHint, double rate, LogCategory category,
                                      storage::InstanceCounter &instances, const foundation::ClockFn &clock) {
    auto instance = make(std::move(stream), channels, startTime, durationHint, rate, category, instances, clock);
    // The lambda's copy of the shared pointer keeps the instance alive as long as the source is
    // held.
    return ColumnSource{startTime, rate, channels, [instance](int64_t start, const RenderMode &mode, int64_t count) {
                            return instance->read(start, mode, count);
                        }};
}

LinearRandomAccess::LinearRandomAccess(std::unique_ptr<SampleStream> stream, int64_t channels, Sizing sizing,
                                       int64_t id, const foundation::ClockFn &clock)
    : id_(id), channels_(channels), sizing_(sizing), stream_(std::move(stream)), clock_(clock) {
    // A negative channel count or buffer length raises the size failure before anything is
    // allocated.
    if (channels < 0 || sizing.initialBufferLength < 0) throw foundation::SizeFailure();
    store_.assign(size_t(channels), std::vector<double>(size_t(sizing.initialBufferLength), 0.0));
}

// The first channel's array length stands for the capacity, and zero channels give zero.
int64_t LinearRandomAccess::capacity() const { return store_.empty() ? 0 : int64_t(store_.front().size()); }

void LinearRandomAccess::fillStep(int64_t target) {
    int64_t n = Checked::sub(target, buffered_);
    // The shortfall is clamped to the plausible increments, so a shortfall of 3 with a minimum of
    // 8 reads 8 frames, and no shortfall reads nothing.
    int64_t step = n < 1 ? 0 : std::min(std::max(n, sizing_.plausibleMinIncrement), sizing_.plausibleMaxIncrement);
    if (ended_ || step == 0) return;
    RealMatrix block = stream_->read(step);
    std::vector<std::vector<double>> rows = channelVectors(block);
    int64_t got = rows.empty() ? 0 : int64_t(rows.front().size());
    // An empty block marks the end of the stream, and every later fill step returns at once.
    if (got == 0) {
        ended_ = true;
        return;
    }
    int64_t needed = Checked::add(buffered_, got);
    for (size_t c = 0; c < store_.size() && c < rows.size(); ++c) {
        std::vector<double> &arr = store_[c];
        // Growth goes to twice the needed length, so repeated appends resize only now and then.
        if (int64_t(arr.size()) < needed) arr.resize(size_t(Checked::mul(needed, 2)), 0.0);
        // Frames land right after those already buffered, at the same offset in every channel.
        std::copy(rows[c].begin(), rows[c].end(), arr.begin() + buffered_);
    }
    buffered_ = needed;
}

RealMatrix LinearRandomAccess::copyOut(int64_t start, int64_t count) const {
    // Only buffered frames are copied, so a range reaching past them is cut short.
    int64_t delivered = start >= buffered_ ? 0 : std::min(count, buffered_ - start);
    if (delivered <= 0) return emptyColumns(channels_, StorageOrder::RowMajor);
    std::vector<std::vector<double>> rows;
    rows.reserve(store_.size());
    for (const auto &arr : store_) rows.emplace_back(arr.begin() + start, arr.begin() + start + delivered);
    return blockFromChannels(rows, channels_);
}

ReadResult LinearRandomAccess::read(int64_t start, const RenderMode &mode, int64_t count) {
    auto clipped = clipRequest(start, count);
    // A request that clips to nothing yields an empty result at the clipped start.
    if (!clipped) return emptyResult(clippedStart(start), channels_, StorageOrder::RowMajor);
    std::tie(start, count) = *clipped;
    switch (mode.kind()) {
    case RenderMode::Kind::Complete: {
        // Step after step until the range is held or the stream has ended.
        int64_t target = Checked::add(start, count);
        while (buffered_ < target && !ended_) fillStep(target);
        break;
    }
    // A non-blocking read pulls nothing and returns only what is already buffered.
    case RenderMode::Kind::NonBlocking:
        break;
    case RenderMode::Kind::WithDeadline:
    case RenderMode::Kind::WithBudget: {
        // The deadline is fixed before any reading, so time spent filling counts against it.
        int64_t deadline = *deadlineOf(mode, clock_);
        if (ended_) break;
        // At least one step, then as many as the deadline allows: the store
        // fills ahead of demand until the time is spent.
        for (;;) {
            // The target is one minimum step past the buffer, so each pass reads exactly that many
            // frames.
            fillStep(Checked::add(buffered_, sizing_.plausibleMinIncrement));
            if (!(clock_() < deadline) || ended_) break;
        }
        break;
    }
    }
    int64_t delivered = start >= buffered_ ? 0 : std::min(count, buffered_ - start);
    // A short range still counts as complete once the stream has ended, since no more frames will
    // come.
    bool complete = delivered == count || ended_;
    return ReadResult{start, copyOut(start, count), delivered, complete};
}

}  // namespace streams
