// Linear random access over a stateful sample stream: a stream that can only
// be read forward becomes a source read by frame index. Every frame taken
// from the stream is kept, from frame 0 on; more are taken only when a read
// asks for frames beyond those held, in steps sized from the stream's
// duration hint.
#pragma once

#include "storage/AccessNumbers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Log.h"
#include "foundation/RealTime.h"
#include "streams/RandomAccess.h"
#include "streams/RenderMode.h"
#include "streams/SampleStream.h"

namespace streams {

class LinearRandomAccess {
public:
    // The sizes an instance derives from its duration hint.
    struct Sizing {
        int64_t hintFrames = 0;
        int64_t initialBufferLength = 0;
        int64_t plausibleMinIncrement = 0;
        int64_t plausibleMaxIncrement = 0;
    };
    static constexpr int64_t maxIncrementFloor = 131072;

    // No hint: 0, 2048, 8, 131072. A hint d: hintFrames = the frames of d at
    // rate rounded up, the buffer 1.1 times that, the smallest step the next
    // power of two of a thousandth of it; the largest step at least 131072.
    static Sizing sizing(double rate, std::optional<RealTime> durationHint);

    // Takes the next instance number from `instances` (the caller's counter
    // of instances, from 0; Overflow at the largest value), logs the
    // instance's two messages under `category`, sizes and creates the frame
    // store, and returns the source record {startTime, rate, channels as the
    // height, the read}.
    static ColumnSource wrap(std::unique_ptr<SampleStream> stream, int64_t channels, RealTime startTime,
                             std::optional<RealTime> durationHint, double rate, foundation::LogCategory category,
                             storage::InstanceCounter &instances, const foundation::ClockFn &clock);

    // The instance behind a wrap, for callers that hold it directly.
    static std::shared_ptr<LinearRandomAccess> make(std::unique_ptr<SampleStream> stream, int64_t channels,
                                                    RealTime startTime, std::optional<RealTime> durationHint,
                                                    double rate, foundation::LogCategory category,
                                                    storage::InstanceCounter &instances, const foundation::ClockFn &clock);

    // The read (start, mode, count): frames start .. start + count - 1 of
    // every channel, as far as they are held after the mode's fill steps.
    ReadResult read(int64_t start, const RenderMode &mode, int64_t count);

    int64_t id() const { return id_; }
    const Sizing &sizes() const { return sizing_; }
    int64_t buffered() const { return buffered_; }
    bool ended() const { return ended_; }
    // Room per channel in the frame store.
    int64_t capacity() const;

    LinearRandomAccess(std::unique_ptr<SampleStream> stream, int64_t channels, Sizing sizing, int64_t id,
                       const foundation::ClockFn &clock);

private:
    void fillStep(int64_t target);
    RealMatrix copyOut(int64_t start, int64_t count) const;

    int64_t id_;
    int64_t channels_;
    Sizing sizing_;
    std::vector<std::vector<double>> store_;
    int64_t buffered_ = 0;
    bool ended_ = false;
    std::unique_ptr<SampleStream> stream_;
    foundation::ClockFn clock_;
};

}  // namespace streams
