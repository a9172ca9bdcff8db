// Streams of blocks: each block is the data of one step of an analysis (one
// or several columns), and the stream's time is the time at which its next
// block begins.
//
// A stream is a value: read() advances the value it is called on, and clone()
// makes an independent copy at the same position, so a consumer that must
// look ahead (the rate deduction) reads a copy and the original still starts
// at its first block. Producers keep everything their position depends on
// inside the value; a producer that reads a random-access source keeps its
// read position, not a shared cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/ComplexMatrix.h"
#include "foundation/Matrix.h"
#include "foundation/RealTime.h"
#include "streams/RenderMode.h"

namespace streams {

using foundation::RealTime;

// What a read under a deadline gives: the next block; or none, and then
// `pending` when the deadline came before the block was ready (the stream
// keeps the work it did and a later read goes on from there) and the end of
// the stream otherwise.
template <class Block>
struct BlockRead {
    std::optional<Block> block;
    bool pending = false;
};

template <class Block>
class BasicBlockStream {
public:
    virtual ~BasicBlockStream() = default;

    // An independent copy of this stream value at its current position.
    virtual std::unique_ptr<BasicBlockStream> clone() const = 0;
    // The next block, advancing this value; absent at the end of the stream.
    // A block of frames with no frames also ends the stream (isEndBlock).
    virtual std::optional<Block> read() = 0;
    // The next block as read() gives it, by a stream that may stop before it
    // under the reader's deadline: one whose block takes many steps of work
    // does at least one step, then looks at the clock after each and answers
    // pending once the deadline has passed. Streams whose blocks come in one
    // step answer read().
    virtual BlockRead<Block> readBefore(const Deadline &deadline, const foundation::ClockFn &clock) {
        (void)deadline;
        (void)clock;
        return BlockRead<Block>{read(), false};
    }
    // The time at which the next block begins.
    virtual RealTime time() const = 0;
    // The time of the first block.
    virtual RealTime startTime() const = 0;

    // Whether seek() may be used.
    virtual bool canSeek() const { return false; }
    // Positions the stream at a block boundary at or before target and reads
    // and drops what lies between, so that it stands at the target. The
    // deadline is the reader's; a stream may spend it as it sees fit. False
    // when the seek failed; the value is then as it was.
    virtual bool seek(RealTime target, const Deadline &deadline) {
        (void)target;
        (void)deadline;
        return false;
    }
};

using BlockStream = BasicBlockStream<foundation::RealMatrix>;
using ComplexBlockStream = BasicBlockStream<foundation::ComplexMatrix>;

// Whether a delivered block marks the end of its stream: a matrix without
// elements (a block of zero frames). Other block kinds never do.
template <class T>
bool isEndBlock(const foundation::Matrix<T> &m) {
    for (int64_t d : m.dims())
        if (d == 0) return true;
    return m.dims().empty();
}
template <class Block>
bool isEndBlock(const Block &) {
    return false;
}

// The position of a stream that advances by frames at a fixed rate: its time
// is origin + RealTime::fromFrames(rate, frames), range-checked (the range
// failure when the sum leaves the RealTime range).
struct FramePosition {
    RealTime origin;
    int64_t frames = 0;
    double rate = 0.0;

    RealTime time() const { return origin + RealTime::fromFrames(rate, frames); }
    // Advances by n frames (the overflow failure past 64 bits).
    void advance(int64_t n);
};

}  // namespace streams
