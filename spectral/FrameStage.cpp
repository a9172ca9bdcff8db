/*
 * Builds frame stages and checks each one as it is made, so a hop below 1 or a start time that
 * cannot be represented fails here rather than when a stream first reads.
 */
#include "spectral/FrameStage.h"

#include "foundation/Failure.h"

namespace spectral {

void checkHop(int64_t hop) {
    if (hop <= 0) throw foundation::HopFailure();
}

RealTime FrameStage::startTime() const { return origin + RealTime::fromFrames(source.rate, firstFrame); }

FrameStage FrameStage::centred(const streams::RandomAccess &source, int64_t N, int64_t hop, const Window &kind,
                               RealTime origin) {
    checkHop(hop);
    // The result is discarded because the call is made only for its RTOverflowFailure, which is
    // raised before the FFT object is created.
    RealTime::fromFrames(source.rate, -(N / 2));
    return of(source, -(N / 2), hop, FFT::create(N, kind), origin);
}

FrameStage FrameStage::of(const streams::RandomAccess &source, int64_t firstFrame, int64_t hop,
                          FrameTransform transform, RealTime origin) {
    checkHop(hop);
    FrameStage s{source, firstFrame, hop, std::move(transform), origin};
    s.startTime();
    return s;
}

}  // namespace spectral
