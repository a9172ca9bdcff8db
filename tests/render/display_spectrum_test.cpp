#include <gtest/gtest.h>

#include "render/DisplaySpectrum.h"

namespace render {
namespace {

using foundation::Vector::Segment;

std::vector<int64_t> startsOf(const std::vector<Segment> &s) {
    std::vector<int64_t> out;
    for (const Segment &x : s) out.push_back(x.start);
    return out;
}

TEST(DisplaySpectrum, BandsOfA4096PointSpectrumAt44100) {
    std::vector<Segment> open = DisplaySpectrum::bandSegments(2049, 4096, 44100.0, false);
    EXPECT_EQ(startsOf(open), (std::vector<int64_t>{445, 148, 65, 0}));
    EXPECT_EQ(open[0].tag, 4);
    EXPECT_FALSE(open[0].length);  // the open top band runs to the end
    EXPECT_EQ(open[1].length, 445 - 148);
    EXPECT_EQ(open[3].length, 65);
    std::vector<Segment> closed = DisplaySpectrum::bandSegments(2049, 4096, 44100.0, true);
    EXPECT_EQ(closed[0].length, 0);
}

TEST(DisplaySpectrum, ShortSpectrumGivesFewerSegments) {
    // A spectrum cut below 700 Hz: only band 1, running to its end.
    std::vector<Segment> s = DisplaySpectrum::bandSegments(40, 4096, 44100.0, false);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].tag, 1);
    EXPECT_FALSE(s[0].length);
    auto bins = foundation::share(std::vector<double>(40, 1.0));
    auto slices = DisplaySpectrum::bandSlices(bins, 4096, 44100.0, false);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].length, 40);
}

}  // namespace
}  // namespace render
