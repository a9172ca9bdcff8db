/*
 * Checks the median filter against hand-worked windows and its failures for windows below one and
 * for a NaN that has to leave the window, then checks that the stepper, run a few turns per call,
 * ends with the same outputs as one call to filter.
 */
#include "foundation/MedianFilter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"

using namespace foundation;

// The window at i runs from i-(w-1)/2 to i+w/2, cut at the ends, and the output is the sorted
// window's element at count/2. With {5,1,3,2,4} and w 3, index 0 sees {5,1}, sorted {1,5}, which
// gives 5. With w 4, index 1 of {1,2,3,4} sees all four and gives 3.
TEST(MedianFilter, Windows) {
    struct Case {
        std::vector<double> input;
        int64_t w;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {{}, 1, {}},
        {{}, 13, {}},
        {{4, 1, 3}, 1, {4, 1, 3}},
        {{5, 1, 3, 2, 4}, 3, {5, 3, 2, 3, 4}},
        {{1, 2, 3, 4}, 4, {2, 3, 3, 4}},
        {{7, 9}, 13, {9, 9}},
        {{3, 3, 1, 3, 3}, 3, {3, 3, 3, 3, 3}},
        {{9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 1, 2, 3, 4, 5}, 13, {6, 6, 5, 5, 4, 4, 3, 3, 4, 4, 4, 4, 4, 4, 3}},
    };
    for (const Case &c : cases) EXPECT_EQ(MedianFilter::filter(c.input, c.w), c.expected) << c.w;
}

TEST(MedianFilter, WindowBelowOneIsASizeFailure) {
    EXPECT_THROW(MedianFilter::filter({1, 2}, 0), SizeFailure);
    EXPECT_THROW(MedianFilter::filter({}, -3), SizeFailure);
}

TEST(MedianFilter, NaNThatLeavesTheWindowIsAnInternalError) {
    try {
        // Once the window slides past index 0, the NaN has to be taken out of the window's sorted
        // values, and that removal reports it missing.
        MedianFilter::filter({NAN, 1, 2, 3, 4}, 3);
        FAIL();
    } catch (const Fail &e) {
        EXPECT_STREQ(e.what(), "MedianFilter: internal error: value missing in sorted vector");
    }
    // A NaN in the last position never leaves the window.
    std::vector<double> out = MedianFilter::filter({1, 2, 3, NAN}, 1);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(std::isnan(out[3]));
}

TEST(MedianFilterStepper, AnyCutOfTheTurnsGivesTheOutputsOfOneGo) {
    const std::vector<double> input{9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 1, 2, 3, 4, 5, 5, 2};
    for (const int64_t w : {1, 4, 13, 15, 40}) {
        const std::vector<double> oneGo = MedianFilter::filter(input, w);
        for (const int64_t turns : {1, 2, 7}) {
            MedianFilter::Stepper stepper(w);
            // Filled with -1 so that any slot the stepper never writes shows up in the comparison.
            std::vector<double> out(input.size(), -1.0);
            int64_t calls = 1;
            while (!stepper.advance(input, out, turns)) ++calls;
            EXPECT_EQ(out, oneGo) << w << " " << turns;
            // Every call but the last takes all its turns.
            const int64_t all = stepper.totalTurns(static_cast<int64_t>(input.size()));
            // This is ceiling division: if totalTurns gave 17 and each call took 7 turns, (17 + 6)
            // / 7 would give 3 calls.
            EXPECT_EQ(calls, (all + turns - 1) / turns) << w << " " << turns;
        }
    }
    EXPECT_THROW(MedianFilter::Stepper(0), SizeFailure);
}
