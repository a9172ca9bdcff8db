/*
 * Gives sample streams a default seek that follows the wrapped() chain to its base, so a wrapper
 * that does not override it still moves its base, and a stream wrapping nothing raises a failure.
 * Also converts between blocks and channel vectors, and narrows counts for native calls.
 */
#include "streams/SampleStream.h"

#include "foundation/Failure.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

namespace streams {

using foundation::RealMatrix;

RealTime SampleStream::seek(RealTime t) {
    // The answer is the time at which the base then stands.
    if (SampleStream *base = wrapped()) return base->seek(t);
    throw foundation::Fail("SampleStream.seek: stream cannot seek");
}

RealTime SampleStream::seekableFrom() const {
    if (const SampleStream *base = wrapped()) return base->seekableFrom();
    throw foundation::Fail("SampleStream.seekableFrom: stream cannot seek");
}

// At rate 48000, a time of 0.5 seconds gives frame 24000.
int64_t SampleStream::frameForTime(RealTime t) const { return t.toFrames(rate(), foundation::Rounding::Nearest); }

std::vector<std::vector<double>> channelVectors(const RealMatrix &block) {
    std::vector<std::vector<double>> out;
    for (const auto &v : RealMatrix::disassembleVectors(block, StorageOrder::RowMajor)) out.emplace_back(*v);
    return out;
}

RealMatrix blockFromChannels(const std::vector<std::vector<double>> &channels, int64_t emptyRows) {
    // An empty list has no vector to give the height, so the caller's row count is used.
    if (channels.empty()) return emptyColumns(emptyRows, StorageOrder::RowMajor);
    return RealMatrix::fromVectorList(channels, StorageOrder::RowMajor);
}

int nativeCount(int64_t n) {
    // A count of 3000000000 is above INT32_MAX and fails.
    if (n < INT32_MIN || n > INT32_MAX) throw foundation::OverflowFailure();
    return int(n);
}

void FramePosition::advance(int64_t n) { frames = foundation::Checked::add(frames, n); }

}  // namespace streams
