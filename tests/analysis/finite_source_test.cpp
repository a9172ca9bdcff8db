// The analysis source with its non-finite samples replaced and the others
// clamped.
#include "analysis/FiniteSource.h"

#include "tests/analysis/Signals.h"

#include <gtest/gtest.h>

#include <limits>

using namespace analysis;

TEST(FiniteSamples, ReplacesNonFiniteSamplesAndClampsTheRest) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const auto source = finiteSamples(analysistest::memorySource({0.5, nan, inf, -inf, 1e6, -2000.0, -0.25}));
    // Rate and row height pass through unchanged from the wrapped memory source.
    EXPECT_EQ(source.rate, 24000.0);
    EXPECT_EQ(source.height, 1);
    const auto m = streams::read(source, 0, 7);
    ASSERT_EQ(m.columns(), 7);
    // NaN and both infinities read as 0; finite samples beyond ±1000 are clamped to that bound, so
    // 1e6 gives 1000 and -2000 gives -1000.
    const std::vector<double> expected{0.5, 0.0, 0.0, 0.0, 1000.0, -1000.0, -0.25};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(foundation::RealMatrix::at(m, 0, i), expected[i]) << i;
    const auto part = streams::read(source, 5, 10);  // a read past the end stays short
    ASSERT_EQ(part.columns(), 2);
    EXPECT_EQ(foundation::RealMatrix::at(part, 0, 0), -1000.0);
    // A read starting at 9, past all seven samples, gives zero columns rather than failing.
    EXPECT_EQ(streams::read(source, 9, 4).columns(), 0);
}
