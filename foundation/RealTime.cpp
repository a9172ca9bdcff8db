#include "foundation/RealTime.h"

#include "foundation/Failure.h"

#include <cmath>

namespace foundation {

namespace {

constexpr double twoTo63 = 9223372036854775808.0;

bool inRange(int64_t ticks) { return ticks >= RealTime::minTicks && ticks <= RealTime::maxTicks; }

// The ticks per frame when the rate is a whole number that divides the tick
// rate exactly, 0 when the real path must be taken. Rate 0 throws DivFailure.
// Only rates of magnitude 1 to 1764000000 can divide it, so a huge or
// infinite rate is never converted to an integer.
int64_t exactTicksPerFrame(double rate) {
    if (rate == 0.0) throw DivFailure();
    if (!(std::fabs(rate) >= 1.0 && std::fabs(rate) <= 1764000000.0)) return 0;
    if (Real::roundHalfEven(rate) != rate) return 0;
    const auto r = static_cast<int64_t>(rate);
    const int64_t tpf = RealTime::ticksPerSecond / r;
    return tpf * r == RealTime::ticksPerSecond ? tpf : 0;
}

// A rounded real tick count as a RealTime: compared against +-2^63 in doubles
// before the conversion, then exactly against the range.
RealTime fromRoundedTicks(double r) {
    if (!(r < twoTo63 && r >= -twoTo63)) throw RTOverflowFailure();
    return RealTime::fromTicks(static_cast<int64_t>(r));
}

}  // namespace

RealTime RealTime::fromTicks(int64_t ticks) {
    if (!inRange(ticks)) throw RTOverflowFailure();
    return RealTime(ticks);
}

RealTime RealTime::fromFrames(double rate, int64_t frames) {
    if (const int64_t tpf = exactTicksPerFrame(rate)) {
        int64_t product = 0;
        if (__builtin_mul_overflow(frames, tpf, &product)) throw RTOverflowFailure();
        return fromTicks(product);
    }
    const double x = static_cast<double>(frames) * (1764000000.0 / rate);
    if (std::isnan(x)) throw DomainFailure();
    return fromRoundedTicks(Real::roundHalfEven(x));
}

RealTime RealTime::fromSeconds(double seconds) {
    const double x = seconds * 1764000000.0;
    if (std::isnan(x)) throw DomainFailure();
    return fromRoundedTicks(Real::roundHalfEven(x));
}

int64_t RealTime::toFrames(double rate, Rounding rounding) const {
    if (const int64_t tpf = exactTicksPerFrame(rate)) {
        const int64_t q = ticks_ / tpf;
        const int64_t m = ticks_ % tpf;
        // The sign of the fraction the truncated quotient dropped (a negative
        // rate gives a negative tpf).
        const int fraction = m == 0 ? 0 : ((m < 0) != (tpf < 0) ? -1 : 1);
        switch (rounding) {
        case Rounding::Floor: return fraction < 0 ? q - 1 : q;
        case Rounding::Ceiling: return fraction > 0 ? q + 1 : q;
        case Rounding::Nearest: {
            const int64_t half = (tpf < 0 ? -tpf : tpf) / 2;
            const int64_t absM = m < 0 ? -m : m;
            return absM >= half ? q + fraction : q;
        }
        }
    }
    const double x = static_cast<double>(ticks_) * (rate / 1764000000.0);
    return Real::toInt64(x, rounding);
}

double RealTime::toSeconds() const { return static_cast<double>(ticks_) / 1764000000.0; }

RealTime RealTime::add(RealTime a, RealTime b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a.ticks_, b.ticks_, &sum)) throw RTOverflowFailure();
    return fromTicks(sum);
}

RealTime RealTime::subtract(RealTime a, RealTime b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a.ticks_, b.ticks_, &difference)) throw RTOverflowFailure();
    return fromTicks(difference);
}

}  // namespace foundation
