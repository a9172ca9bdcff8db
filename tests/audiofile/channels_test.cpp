/*
 * Checks the channel helpers by their results alone. deinterleave splits a flat, frame-ordered
 * vector into one vector per channel and refuses a length that is not a whole number of frames.
 * mixChannels reshapes a set of channels to a target count. interleave is checked as the inverse
 * of deinterleave.
 */
#include "audiofile/Channels.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

namespace {

using audiofile::Channels;

TEST(Deinterleave, SplitsFramesIntoChannelVectors) {
    const std::vector<double> v{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(audiofile::deinterleave(1, v), (Channels{{1, 2, 3, 4, 5, 6}}));
    // With two channels, sample i goes to channel i mod 2, so 1, 3, 5 go to the first channel and
    // 2, 4, 6 to the second.
    EXPECT_EQ(audiofile::deinterleave(2, v), (Channels{{1, 3, 5}, {2, 4, 6}}));
    EXPECT_EQ(audiofile::deinterleave(3, v), (Channels{{1, 4}, {2, 5}, {3, 6}}));
    // A channel count of zero gives no channels rather than a failure.
    EXPECT_TRUE(audiofile::deinterleave(0, v).empty());
}

TEST(Deinterleave, RefusesALengthThatIsNotWholeFrames) {
    try {
        // Seven samples over three channels leave one sample over, so the call must throw before
        // FAIL is reached.
        audiofile::deinterleave(3, std::vector<double>(7, 0.0));
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_EQ(e.message(), "Interleaved length not divisible by channel count");
    }
}

TEST(MixChannels, MakesTheTargetCount) {
    struct Case {
        int64_t target;
        Channels in;
        Channels out;
    };
    const Case cases[] = {
        {2, {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},            // same count: unchanged
        {3, {{1, 2}}, {{1, 2}, {1, 2}, {1, 2}}},            // one channel copied
        {1, {{1, 2}, {3, 8}}, {{2, 5}}},                    // two to one: the mean
        {1, {{3, 3}, {3, 0}, {3, 6}}, {{3, 3}}},            // more to one: sum over n
        {2, {}, {{}, {}}},                                  // none: silent channels
    };
    for (const Case &c : cases) EXPECT_EQ(audiofile::mixChannels(c.target, c.in), c.out) << c.target;
}

TEST(Interleave, IsTheInverseOfDeinterleave) {
    const std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine samples are three whole frames of three channels, so the round trip must give back the
    // same vector.
    EXPECT_EQ(audiofile::interleave(audiofile::deinterleave(3, v)), v);
}

}  // namespace
