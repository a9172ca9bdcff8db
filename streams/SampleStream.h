// Streams of frames: one value per channel in each frame, at a frame rate.
// Like block streams they are values (see BlockStream.h): read() advances the
// value it is called on, clone() copies it at its position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/Matrix.h"
#include "foundation/RealTime.h"

namespace streams {

using foundation::RealTime;

class SampleStream {
public:
    virtual ~SampleStream() = default;

    virtual std::unique_ptr<SampleStream> clone() const = 0;

    virtual int64_t channels() const = 0;
    // Frames per second.
    virtual double rate() const = 0;
    // The time of the first frame.
    virtual RealTime startTime() const = 0;
    // The expected duration, when the stream can tell it in advance.
    virtual std::optional<RealTime> durationHint() const = 0;
    // The time of the next frame.
    virtual RealTime time() const = 0;
    // At most n next frames, one row per channel and one column per frame,
    // advancing this value. No frames means the stream has ended; n below 1
    // reads nothing.
    virtual foundation::RealMatrix read(int64_t n) = 0;

    // The stream this one is built on, if any: the chain that seek() and
    // seekableFrom() follow to the base source.
    virtual SampleStream *wrapped() { return nullptr; }
    virtual const SampleStream *wrapped() const { return nullptr; }

    // Moves the base of the stream chain to time t and answers the time at
    // which it then stands. A stream that keeps a position of its own over
    // its base overrides this to follow. A chain whose base cannot seek
    // raises a failure.
    virtual RealTime seek(RealTime t);
    // The earliest time to which the chain's base can seek.
    virtual RealTime seekableFrom() const;

    // The frame index of a time at this stream's rate, rounded to nearest.
    int64_t frameForTime(RealTime t) const;
};

// The rows of a block of frames as channel vectors, in row order.
std::vector<std::vector<double>> channelVectors(const foundation::RealMatrix &block);
// A row-major block with one row per channel vector (all of equal length);
// `channels` rows and no columns when the list is empty.
foundation::RealMatrix blockFromChannels(const std::vector<std::vector<double>> &channels, int64_t emptyRows = 0);

// A frame or value count as the 32-bit count of the native calls; the
// overflow failure when it does not fit.
int nativeCount(int64_t n);

}  // namespace streams
