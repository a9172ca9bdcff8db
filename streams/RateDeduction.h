// Deduction of a stream's rate from its first block: the inverse of the time,
// in seconds, by which one read advances the stream. The stream given is not
// touched: the deduction reads a copy of it.
#pragma once

#include <memory>
#include <optional>

#include "foundation/RealTime.h"
#include "streams/BlockStream.h"
#include "streams/SampleStream.h"

namespace streams {

namespace detail {
// The rate from the times before and after the first read, or upstreamRate
// with its message when the stream ended or did not move forward.
double rateFromTimes(RealTime t0, std::optional<RealTime> t1, double upstreamRate);
}  // namespace detail

namespace BlockStreamRateHelper {

// Blocks per second of a block stream; upstreamRate when none can be deduced.
template <class Block>
double deduceRate(const BasicBlockStream<Block> &stream, double upstreamRate) {
    RealTime t0 = stream.time();
    std::unique_ptr<BasicBlockStream<Block>> copy = stream.clone();
    std::optional<Block> block = copy->read();
    if (!block || isEndBlock(*block)) return detail::rateFromTimes(t0, std::nullopt, upstreamRate);
    return detail::rateFromTimes(t0, copy->time(), upstreamRate);
}

// Frames per second of a sample stream, from a read of one frame.
double deduceRate(const SampleStream &stream, double upstreamRate);

}  // namespace BlockStreamRateHelper
}  // namespace streams
