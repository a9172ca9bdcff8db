/*
 * Checks conversions between frame counts at a sample rate, seconds and ticks, where one second is
 * 1764000000 ticks and every time must stay between minTicks and maxTicks. Rates that divide the
 * tick rate take an exact integer path, and the others take a path in doubles where ties go to
 * even. Both paths must detect results beyond the range. Checked addition and subtraction,
 * ordering and the seconds text are covered as well.
 */
#include "foundation/RealTime.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace foundation;

namespace {

// At 44100 Hz a frame is 1764000000 / 44100 = 40000 ticks, so this is the largest frame count that
// fits.
constexpr int64_t maxFramesAt44100 = RealTime::maxTicks / 40000;  // 230584300915500

TEST(RealTimeFromFrames, ExactAtRatesThatDivideTheTickRate) {
    struct Case {
        double rate;
        int64_t frames;
        int64_t ticks;
    };
    // The exact path multiplies frames by ticks per frame: 48000 Hz gives 36750 and 8000 Hz gives
    // 220500, so 3 frames are 661500, and a negative rate negates the result. On the real path
    // 3528000000 Hz is half a tick per frame, so 1 frame rounds 0.5 to 0 and 3 frames round 1.5 to
    // 2.
    const Case cases[] = {
        {44100.0, 1, 40000},      {48000.0, 1, 36750},     {96000.0, 1, 18375},
        {44100.0, -1, -40000},    {8000.0, 3, 661500},     {24000.0, 2, 147000},
        {1764000000.0, 7, 7},     {-44100.0, 2, -80000},   {44100.0, 0, 0},
        {44100.0, maxFramesAt44100, RealTime::maxTicks},   {44100.0, -maxFramesAt44100, RealTime::minTicks},
        // Real path: 44100 * 1.5 does not divide the tick rate.
        {66150.0, 1, 26667},      {0.5, 1, 3528000000},    {3528000000.0, 1, 0},
        {3528000000.0, 3, 2},     {INFINITY, 5, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RealTime::fromFrames(c.rate, c.frames).ticks(), c.ticks) << c.rate << " " << c.frames;
    }
}

TEST(RealTimeFromFrames, FailuresForZeroRateNaNAndRange) {
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-5}}) {
        // A zero rate of either sign fails as a division, even for zero frames.
        EXPECT_THROW(RealTime::fromFrames(0.0, n), DivFailure);
        EXPECT_THROW(RealTime::fromFrames(-0.0, n), DivFailure);
    }
    EXPECT_THROW(RealTime::fromFrames(std::nan(""), 1), DomainFailure);
    EXPECT_THROW(RealTime::fromFrames(44100.0, maxFramesAt44100 + 1), RTOverflowFailure);
    EXPECT_THROW(RealTime::fromFrames(44100.0, -maxFramesAt44100 - 1), RTOverflowFailure);
    EXPECT_THROW(RealTime::fromFrames(44100.0, INT64_MAX), RTOverflowFailure);
    EXPECT_THROW(RealTime::fromFrames(0.5, INT64_MAX), RTOverflowFailure);
}

TEST(RealTimeFromFrames, RealPathChecksTheRangeExactly) {
    // At 1722656.25 Hz (not whole, so the real path runs) a frame is exactly
    // 1024 ticks. maxTicks lies 768 ticks above one multiple of 1024 and 256
    // below the next, which is also what maxTicks becomes as a double: that
    // frame count must fail although its product equals (double) maxTicks.
    const double rate = 1764000000.0 / 1024.0;
    const int64_t last = RealTime::maxTicks / 1024;  // 9007199254511718
    EXPECT_EQ(RealTime::fromFrames(rate, last).ticks(), last * 1024);
    EXPECT_EQ(RealTime::fromFrames(rate, -last).ticks(), -last * 1024);
    EXPECT_THROW(RealTime::fromFrames(rate, last + 1), RTOverflowFailure);
    EXPECT_THROW(RealTime::fromFrames(rate, -last - 1), RTOverflowFailure);
}

TEST(RealTimeToFrames, RoundingOnTheExactPath) {
    struct Case {
        double rate;
        int64_t ticks;
        Rounding rounding;
        int64_t frames;
    };
    // At 44100 Hz, half a frame is 20000 ticks and rounds away from zero in both directions. At
    // 96000 Hz a frame is 18375 ticks: 9187 ticks, just under half, already gives 1 while 9186
    // gives 0, so the nearest cut falls at the whole part of half a frame. With a negative rate,
    // positive ticks give negative frames, so Floor of 1 tick is -1.
    const Case cases[] = {
        {44100.0, 20000, Rounding::Nearest, 1},   {44100.0, 19999, Rounding::Nearest, 0},
        {44100.0, -20000, Rounding::Nearest, -1}, {44100.0, -19999, Rounding::Nearest, 0},
        {44100.0, -1, Rounding::Floor, -1},       {44100.0, -1, Rounding::Ceiling, 0},
        {44100.0, 1, Rounding::Ceiling, 1},       {44100.0, 1, Rounding::Floor, 0},
        {44100.0, 80000, Rounding::Floor, 2},     {44100.0, -80000, Rounding::Ceiling, -2},
        {96000.0, 9187, Rounding::Nearest, 1},    {96000.0, 9186, Rounding::Nearest, 0},
        {96000.0, -9187, Rounding::Nearest, -1},  {-44100.0, 1, Rounding::Floor, -1},
        {-44100.0, 1, Rounding::Ceiling, 0},      {-44100.0, 20000, Rounding::Nearest, -1},
        {44100.0, RealTime::maxTicks, Rounding::Nearest, maxFramesAt44100},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RealTime::fromTicks(c.ticks).toFrames(c.rate, c.rounding), c.frames)
            << c.rate << " " << c.ticks << " " << static_cast<int>(c.rounding);
    }
}

TEST(RealTimeToFrames, RoundingOnTheRealPath) {
    // 66150 Hz: 26666.67 ticks per frame.
    const RealTime t = RealTime::fromTicks(42667);  // 1.6 frames
    // 42667 ticks divided by about 26666.67 ticks per frame is about 1.6 frames.
    EXPECT_EQ(t.toFrames(66150.0, Rounding::Floor), 1);
    EXPECT_EQ(t.toFrames(66150.0, Rounding::Ceiling), 2);
    EXPECT_EQ(t.toFrames(66150.0, Rounding::Nearest), 2);
    EXPECT_EQ(RealTime::fromTicks(-42667).toFrames(66150.0, Rounding::Floor), -2);
    EXPECT_EQ(RealTime::fromTicks(-42667).toFrames(66150.0, Rounding::Ceiling), -1);
    // Rates above the tick rate take the real path, where ties go to even.
    EXPECT_EQ(RealTime::fromTicks(3).toFrames(1764000000.0 * 1.5, Rounding::Nearest), 4);  // 4.5 -> 4
    EXPECT_EQ(RealTime::fromTicks(1).toFrames(1764000000.0 * 2.5, Rounding::Nearest), 2);  // 2.5 -> 2
}

TEST(RealTimeToFrames, Failures) {
    EXPECT_THROW(RealTime::fromTicks(5).toFrames(0.0, Rounding::Nearest), DivFailure);
    EXPECT_THROW(RealTime::fromTicks(5).toFrames(std::nan(""), Rounding::Floor), DomainFailure);
    // At 1e30 Hz, maxTicks or minTicks is far more frames than an int64 holds, and an infinite
    // rate overflows even for a single tick.
    EXPECT_THROW(RealTime::fromTicks(RealTime::maxTicks).toFrames(1e30, Rounding::Floor), OverflowFailure);
    EXPECT_THROW(RealTime::fromTicks(1).toFrames(INFINITY, Rounding::Floor), OverflowFailure);
    EXPECT_THROW(RealTime::fromTicks(RealTime::minTicks).toFrames(1e30, Rounding::Ceiling), OverflowFailure);
}

TEST(RealTimeFromSeconds, RoundsToTheNearestTickAndChecksTheRange) {
    EXPECT_EQ(RealTime::fromSeconds(1.0).ticks(), 1764000000);
    EXPECT_EQ(RealTime::fromSeconds(0.1).ticks(), 176400000);
    EXPECT_EQ(RealTime::fromSeconds(-2.5).ticks(), -4410000000);
    // Half a tick is a tie, so it goes to the even neighbour 0.
    EXPECT_EQ(RealTime::fromSeconds(0.5 / 1764000000.0).ticks(), 0);  // a tie to even
    // The product is rounded in doubles first: it stays in range.
    EXPECT_EQ(RealTime::fromSeconds(5228668954.0).ticks(), static_cast<int64_t>(5228668954.0 * 1764000000.0));
    EXPECT_THROW(RealTime::fromSeconds(std::nan("")), DomainFailure);
    // 5228668955 seconds is exactly maxTicks, but in doubles the product rounds up 256 ticks to
    // the next multiple of 1024 and so lands above the range. 5228668954 seconds is 1764000000
    // ticks lower and passes.
    for (double s : {6e9, 5228668955.0, -5228668955.0, HUGE_VAL, -HUGE_VAL, 1e300}) {
        EXPECT_THROW(RealTime::fromSeconds(s), RTOverflowFailure) << s;
    }
}

TEST(RealTimeArithmetic, CheckedSumAndDifference) {
    const RealTime max = RealTime::fromTicks(RealTime::maxTicks);
    const RealTime min = RealTime::fromTicks(RealTime::minTicks);
    const RealTime one = RealTime::fromTicks(1);
    EXPECT_EQ((max - one).ticks(), RealTime::maxTicks - 1);
    EXPECT_EQ((min + one).ticks(), RealTime::minTicks + 1);
    // fromFrames at minus maxFramesAt44100 shows minTicks is -maxTicks, so the two cancel, and
    // INT64_MIN lies outside the range just as maxTicks + 1 does.
    EXPECT_EQ(RealTime::add(max, min).ticks(), 0);
    EXPECT_THROW(RealTime::add(max, one), RTOverflowFailure);
    EXPECT_THROW(RealTime::subtract(min, one), RTOverflowFailure);
    EXPECT_THROW(max + max, RTOverflowFailure);
    EXPECT_THROW(max - min, RTOverflowFailure);
    EXPECT_THROW(RealTime::fromTicks(RealTime::maxTicks + 1), RTOverflowFailure);
    EXPECT_THROW(RealTime::fromTicks(INT64_MIN), RTOverflowFailure);
    EXPECT_LT(min, one);
    EXPECT_EQ(RealTime(), RealTime::fromTicks(0));
}

TEST(RealTimeSeconds, ToSecondsAndText) {
    // 882000000 ticks is half of the 1764000000 ticks in a second.
    EXPECT_EQ(RealTime::fromTicks(882000000).toSeconds(), 0.5);
    EXPECT_EQ(RealTime::fromTicks(-1764000000).toSecondsText(), "-1");
    EXPECT_EQ(RealTime::fromTicks(44100).toSecondsText(), "2.5e-05");
    EXPECT_EQ(RealTime().toSecondsText(), "0");
    // minTicks is -5228668955 seconds, shown here with six significant digits.
    EXPECT_EQ(RealTime::fromTicks(RealTime::minTicks).toSecondsText(), "-5.22867e+09");
}

}  // namespace
