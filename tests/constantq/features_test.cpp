/*
 * Checks the centred constant-Q feature stream. Each read gives a block of 8 columns by 72 rows of
 * non-negative values, and the stream time advances by 8 column hops per block. Each value is the
 * magnitude of one real/imaginary pair of a held CQ row built over the same signal. The last test
 * checks that the atom hop factor sets the column hop, and checks the octave count and height of
 * the tuning parameters.
 */
#include "constantq/CQStreams.h"

#include <gtest/gtest.h>

#include "tests/constantq/fixtures.h"

using foundation::RealTime;

TEST(CQFeatures, BlocksOfEightColumnsOfMagnitudes) {
    auto stream =
        constantq::makeCentredFeatureStream(cqtest::source(cqtest::mixture(24000, 24000 * 2)), cqtest::kernels());
    EXPECT_EQ(stream->time(), RealTime());
    auto first = stream->read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->columns(), 8);
    EXPECT_EQ(first->rows(), 72);
    // One column is 9408000 ticks, so one block of 8 moves the time to 75264000 ticks and the
    // second to twice that.
    EXPECT_EQ(stream->time(), RealTime::fromTicks(8 * 9408000));
    auto second = stream->read();
    ASSERT_TRUE(second);
    EXPECT_EQ(stream->time(), RealTime::fromTicks(16 * 9408000));
    // 23.4375 columns per second: the column hop is 128 frames at 24 kHz.
    EXPECT_EQ(RealTime::fromFrames(24000.0, 128), RealTime::fromTicks(9408000));
    for (int64_t c = 0; c < 8; ++c)
        for (int64_t r = 0; r < 72; ++r) EXPECT_GE(foundation::RealMatrix::at(*first, r, c), 0.0);
}

TEST(CQFeatures, MagnitudesOfTheHeldRows) {
    auto signal = cqtest::mixture(24000, 24000);
    // The held rows read their own source over the same samples, so stepping them does not move
    // the feature stream.
    auto rows = std::make_unique<constantq::HeldCQRows>(std::make_shared<constantq::CQStream>(
        cqtest::source(signal), constantq::centredParams(440.0, 1.0), constantq::Stacking::Held, cqtest::kernels()));
    auto stream = constantq::makeCentredFeatureStream(cqtest::source(signal), cqtest::kernels());
    auto block = stream->read();
    ASSERT_TRUE(block);
    for (int64_t c = 0; c < 8; ++c) {
        auto row = rows->step();
        ASSERT_TRUE(row);
        // 144 values are 72 interleaved pairs: element 2r is bin r's real part and element 2r+1
        // its imaginary part.
        ASSERT_EQ(row->size(), 144u);
        for (int64_t r = 0; r < 72; ++r)
            EXPECT_DOUBLE_EQ(foundation::RealMatrix::at(*block, r, c),
                             std::hypot((*row)[size_t(2 * r)], (*row)[size_t(2 * r + 1)]));
    }
}

TEST(CQFeatures, AtomHopFactorSetsTheColumnHop) {
    constantq::CQStream half(cqtest::source(cqtest::mixture(24000, 2000)), constantq::centredParams(440.0, 0.5),
                             constantq::Stacking::Held, cqtest::kernels());
    // Factor 0.5 gives 64 frames, half the 128-frame hop of the feature columns above, which is
    // 4704000 ticks at 24 kHz.
    EXPECT_EQ(half.hop(), 64);
    EXPECT_EQ(RealTime::fromFrames(24000.0, half.hop()), RealTime::fromTicks(4704000));
    constantq::CQStream tuning(cqtest::source(cqtest::mixture(24000, 2000)), constantq::tuningParams(),
                               constantq::Stacking::Held, cqtest::kernels());
    EXPECT_EQ(tuning.octaves(), 4);
    EXPECT_EQ(tuning.height(), 480);
}
