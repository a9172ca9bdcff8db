// Frame stages: what every FFT-based analysis reads its input through. A
// stage fixes the source, the FFT size N with its window and FFT object, the
// first frame and the hop; a frame stream (FrameStream.h) cuts the source
// into frames of N sample frames, one block per frame.
//
//   FrameStage s = FrameStage::centred(source, 1024, 256, Window::hann(), RealTime());
//   s.startTime();   // the time of source frame -512: frame 0 is centred on frame 0
#pragma once

#include <cstdint>

#include "foundation/RealTime.h"
#include "spectral/FFT.h"
#include "spectral/Window.h"
#include "streams/RandomAccess.h"

namespace spectral {

using foundation::RealTime;

struct FrameStage {
    streams::RandomAccess source;
    // The source frame at which frame 0 starts, at most 0: the frames before
    // source frame 0 are zeros.
    int64_t firstFrame = 0;
    int64_t hop = 0;
    FrameTransform transform;
    // Added to the time of every block.
    RealTime origin;

    int64_t size() const { return transform.size; }
    double rate() const { return source.rate; }
    // origin + the time of firstFrame at the source rate.
    RealTime startTime() const;

    // The stage of N-point frames centred on source frames 0, hop, 2 hop, ...:
    // first frame -N/2, the periodic window of `kind` and a fresh FFT object.
    // A hop below 1 raises HopFailure before anything is made; the start time
    // is checked here (RTOverflowFailure).
    static FrameStage centred(const streams::RandomAccess &source, int64_t N, int64_t hop, const Window &kind,
                              RealTime origin);
    // A stage over a transform made by the caller, first frame as given.
    static FrameStage of(const streams::RandomAccess &source, int64_t firstFrame, int64_t hop,
                         FrameTransform transform, RealTime origin);
};

// HopFailure unless hop > 0.
void checkHop(int64_t hop);

}  // namespace spectral
