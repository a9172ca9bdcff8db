/*
 * Deduces a stream's sample rate from the time one frame spans. A clone reads one frame, and the
 * reciprocal of the clone's time step in seconds is the rate. When the clone ends at once, or its
 * time does not move forward, the upstream rate is returned instead and a message is logged.
 */
#include "streams/RateDeduction.h"

#include "foundation/Format.h"
#include "foundation/Log.h"

namespace streams {

using foundation::Format::real;
using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;

namespace detail {

double rateFromTimes(RealTime t0, std::optional<RealTime> t1, double upstreamRate) {
    if (!t1) {
        Log::info(LogCategory::SampleStream,
                  "BlockStreamRateHelper: end-of-stream at start of stream means we can't deduce a rate, using "
                  "upstream rate of %1 directly",
                  [&] { return LogArgs{real(upstreamRate)}; });
        return upstreamRate;
    }
    // Each time is converted to seconds before the subtraction.
    double s0 = double(t0.ticks()) / double(RealTime::ticksPerSecond);
    double s1 = double(t1->ticks()) / double(RealTime::ticksPerSecond);
    if (*t1 == t0) {
        Log::samplestreamEnabled();
        Log::messageByLevel(LogLevel::Warning, LogCategory::SampleStream,
                            "BlockStreamRateHelper: no time increment reported by stream means we can't deduce a "
                            "rate, using upstream rate of %1 directly",
                            [&] { return LogArgs{real(upstreamRate)}; });
        return upstreamRate;
    }
    // A backward step is logged with its size in seconds, s1 - s0, which is negative.
    if (*t1 < t0) {
        Log::samplestreamEnabled();
        Log::messageByLevel(LogLevel::Warning, LogCategory::SampleStream,
                            "BlockStreamRateHelper: negative time increment of %1 (!!) reported by stream means we "
                            "can't deduce a rate, using upstream rate of %2 directly",
                            [&] { return LogArgs{real(s1 - s0), real(upstreamRate)}; });
        return upstreamRate;
    }
    // A step of 1/48000 s gives 48000; the two times are turned into seconds separately, so the
    // step is a difference of doubles.
    return 1.0 / (s1 - s0);
}

}  // namespace detail

namespace BlockStreamRateHelper {

double deduceRate(const SampleStream &stream, double upstreamRate) {
    RealTime t0 = stream.time();
    // The clone is read rather than the stream, so the caller's stream keeps its position.
    std::unique_ptr<SampleStream> copy = stream.clone();
    foundation::RealMatrix frame = copy->read(1);
    if (isEndBlock(frame)) return detail::rateFromTimes(t0, std::nullopt, upstreamRate);
    return detail::rateFromTimes(t0, copy->time(), upstreamRate);
}

}  // namespace BlockStreamRateHelper
}  // namespace streams
