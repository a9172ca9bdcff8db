// RealTime: the one representation of time in the system, a signed 64-bit
// count of ticks at 1,764,000,000 per second. One frame is a whole number of
// ticks at every rate that divides the tick rate (44100 Hz: 40000 ticks,
// 48000 Hz: 36750, 96000 Hz: 18375, 24000 Hz: 73500).
//
// Valid values lie in [minTicks, maxTicks] = +-5,228,668,955 seconds; every
// operation that makes a RealTime checks the range and throws
// RTOverflowFailure outside it. Other failures: DivFailure (rate 0),
// DomainFailure (NaN), OverflowFailure (a frame count beyond 64 bits).
//
//   RealTime t = RealTime::fromFrames(44100.0, 1);      // 40000 ticks
//   int64_t f = t.toFrames(48000.0, Rounding::Floor);   // frame at 48 kHz
//   RealTime u = t + RealTime::fromSeconds(0.5);        // checked sum
#pragma once

#include "foundation/Real.h"

#include <compare>
#include <cstdint>
#include <string>

namespace foundation {

class RealTime {
public:
    static constexpr int64_t ticksPerSecond = 1764000000;
    static constexpr int64_t maxTicks = 9223372036620000000;  // 0x7FFFFFFFF2019B00
    static constexpr int64_t minTicks = -maxTicks;
    using Rounding = foundation::Rounding;

    // Zero.
    constexpr RealTime() = default;

    // The time of that many ticks; RTOverflowFailure outside the range.
    static RealTime fromTicks(int64_t ticks);

    // The time of frame `frames` at `rate` frames per second. Exact in
    // integers when the rate is whole and divides the tick rate, otherwise
    // frames * (1764000000.0 / rate) rounded to nearest (ties to even).
    // Rate 0: DivFailure. NaN: DomainFailure. Out of range: RTOverflowFailure.
    static RealTime fromFrames(double rate, int64_t frames);

    // seconds * 1764000000.0 rounded to nearest (ties to even). NaN:
    // DomainFailure; out of range (infinities included): RTOverflowFailure.
    static RealTime fromSeconds(double seconds);

    // The frame this time falls on at `rate`, rounded as asked. On the exact
    // integer path Nearest moves a remainder of half a frame (or of floor(tpf/2)
    // ticks) away from zero; on the real path it rounds ties to even.
    // Rate 0: DivFailure. NaN: DomainFailure. Beyond 64 bits: OverflowFailure.
    int64_t toFrames(double rate, Rounding rounding) const;

    // ticks / 1764000000.0 in doubles.
    double toSeconds() const;

    // "-" for a negative time, then Format::real of the magnitude in seconds:
    // "-1", "0.5", "2.5e-05".
    std::string toSecondsText() const;

    // Checked sum and difference: RTOverflowFailure outside the range.
    static RealTime add(RealTime a, RealTime b);
    static RealTime subtract(RealTime a, RealTime b);
    friend RealTime operator+(RealTime a, RealTime b) { return add(a, b); }
    friend RealTime operator-(RealTime a, RealTime b) { return subtract(a, b); }

    constexpr int64_t ticks() const { return ticks_; }

    friend constexpr auto operator<=>(RealTime, RealTime) = default;
    friend constexpr bool operator==(RealTime, RealTime) = default;

private:
    constexpr explicit RealTime(int64_t ticks) : ticks_(ticks) {}
    int64_t ticks_ = 0;
};

}  // namespace foundation
