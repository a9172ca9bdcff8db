// The warping's line kernels against the recurrence written cell by cell:
// the same bits for every line length (short lines, lines just past the
// point where they run in stretches, long ones), with and without a first
// cell beyond prev's start, with many equal costs, and lines where the chain
// along the line wins for whole stretches or stops inside one.
#include "analysis/WarpKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace analysis::warpkernels;

namespace {

constexpr float floatInf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Line {
    std::vector<float> costs;
    bool ordered = true;
};

// One cell after the other: each cell's candidates across, diagonally and
// from the cell before (for the first cell of a line with start > 0, the
// cell before prev's start).
Line plainCosts(const std::vector<float> &prev, int64_t start, const std::vector<float> &dist, float w) {
    Line out;
    const auto L = static_cast<int64_t>(prev.size());
    float cur = 0;
    for (int64_t j = start; j < L; ++j) {
        const float d = dist[size_t(j - start)];
        const float here = prev[size_t(j)] + d;
        float c = here;
        if (j > 0) {
            const float before = j == start ? prev[size_t(j - 1)] : cur;
            const float diagonal = prev[size_t(j - 1)] + w * d, vertical = before + d;
            if (std::isnan(here) || std::isnan(diagonal) || std::isnan(vertical)) out.ordered = false;
            c = std::min({here, diagonal, vertical});
        } else if (std::isnan(here)) {
            out.ordered = false;
        }
        out.costs.push_back(c);
        cur = c;
    }
    return out;
}

std::vector<uint32_t> bits(const std::vector<float> &v) {
    std::vector<uint32_t> b;
    for (float f : v) b.push_back(std::bit_cast<uint32_t>(f));
    return b;
}

Line kernelCosts(const std::vector<float> &prev, int64_t start, const std::vector<float> &dist, float w) {
    Line out;
    out.costs.assign(prev.size() - size_t(start), -1.0f);
    out.ordered = lineCosts(prev.data(), int64_t(prev.size()), start, dist.data(), w, out.costs.data());
    return out;
}

// A previous line that grows along its cells, as a band's costs do away from
// the path, and distances; with `ties` both are small integers.
std::pair<std::vector<float>, std::vector<float>> randomLine(std::mt19937 &rng, int64_t L, int64_t start, bool ties) {
    std::uniform_real_distribution<float> real(0.0f, 3.0f);
    std::uniform_int_distribution<int> small(0, 2);
    std::vector<float> prev(static_cast<size_t>(L)), dist(static_cast<size_t>(L - start));
    float c = 100.0f;
    for (float &p : prev) p = c += ties ? float(small(rng)) : real(rng) - 1.0f;
    for (float &d : dist) d = ties ? float(small(rng)) : real(rng);
    return {prev, dist};
}

TEST(WarpKernels, LineCostsAreTheBitsOfTheCellByCellRecurrence) {
    struct Case {
        int64_t L, start;
    };
    const Case cases[] = {{1, 0},    {2, 0},    {2, 1},    {200, 0},   {257, 0},   {258, 0},  {258, 1},
                          {259, 0},  {300, 43}, {1001, 0}, {1001, 1},  {2000, 7},  {7501, 1}, {7501, 0},
                          {7502, 2}, {265, 0},  {266, 0},  {4099, 0},  {4100, 3},  {513, 0}};
    std::mt19937 rng(7);
    for (const Case &c : cases)
        for (const bool ties : {false, true})
            for (const float w : {1.0f, 1.4f}) {
                const auto [prev, dist] = randomLine(rng, c.L, c.start, ties);
                const Line expected = plainCosts(prev, c.start, dist, w), got = kernelCosts(prev, c.start, dist, w);
                ASSERT_TRUE(expected.ordered);
                ASSERT_TRUE(got.ordered) << c.L << " " << c.start;
                ASSERT_EQ(bits(got.costs), bits(expected.costs)) << c.L << " " << c.start << " ties " << ties;
            }
}

// Costs across far above the line's own chain: the chain from the first
// cell wins everywhere, through every stretch. Then a valley inside the
// third stretch: the chain wins up to it and loses from there on.
TEST(WarpKernels, TheChainAlongTheLineIsCarriedThroughWholeStretchesAndStopsWhereItLoses) {
    const int64_t L = 2000;
    std::vector<float> prev(L, 1.0e6f), dist(L, 0.25f);
    prev[0] = 0.0f;
    Line expected = plainCosts(prev, 0, dist, 1.0f), got = kernelCosts(prev, 0, dist, 1.0f);
    EXPECT_EQ(bits(got.costs), bits(expected.costs));
    // Cell 1 takes the diagonal from prev[0], then every cell the one before.
    EXPECT_EQ(got.costs.back(), 0.25f * 1999);

    for (int64_t j = 600; j < 620; ++j) prev[size_t(j)] = 1.0f;
    expected = plainCosts(prev, 0, dist, 1.0f), got = kernelCosts(prev, 0, dist, 1.0f);
    EXPECT_EQ(bits(got.costs), bits(expected.costs));
    EXPECT_LT(got.costs.back(), 0.25f * 1999);
}

// Cells outside the band cost +inf; a NaN in a distance or a previous cost
// anywhere on the line, at its first cell or its last, is reported.
TEST(WarpKernels, InfiniteCostsPassAndANaNAnywhereIsReported) {
    std::mt19937 rng(3);
    auto [prev, dist] = randomLine(rng, 1500, 1, false);
    std::fill(prev.begin() + 700, prev.begin() + 900, floatInf);
    const Line expected = plainCosts(prev, 1, dist, 1.4f), got = kernelCosts(prev, 1, dist, 1.4f);
    EXPECT_TRUE(got.ordered);
    EXPECT_EQ(bits(got.costs), bits(expected.costs));

    for (const int64_t at : {0, 1, 2, 640, 1499}) {
        auto p = prev, d = dist;
        p[size_t(at)] = nan;
        EXPECT_FALSE(kernelCosts(p, 1, d, 1.4f).ordered) << "prev " << at;
        if (at >= 1) {
            d[size_t(at - 1)] = nan;
            EXPECT_FALSE(kernelCosts(prev, 1, d, 1.4f).ordered) << "dist " << at - 1;
        }
    }
    for (const int64_t L : {1, 100, 1500}) {
        std::vector<float> p(size_t(L), 1.0f), d(size_t(L), 1.0f);
        d[size_t(L - 1)] = nan;
        EXPECT_FALSE(kernelCosts(p, 0, d, 1.0f).ordered) << L;
    }
}

// The steps and the choices kept for a dropped cell before, as the cell-by-
// cell rules give them, along both directions, with ties and +inf costs.
TEST(WarpKernels, LineStepsFollowTheTieOrderAlongBothDirections) {
    std::mt19937 rng(11);
    for (const int64_t L : {1, 2, 31, 300, 7501})
        for (const int64_t start : {int64_t{0}, std::min<int64_t>(L - 1, 1)})
            for (const bool alongY : {false, true})
                for (const bool ties : {false, true}) {
                    auto [prev, dist] = randomLine(rng, L, start, ties);
                    if (L > 10) std::fill(prev.begin() + 3, prev.begin() + 6, floatInf);
                    const std::vector<float> line = plainCosts(prev, start, dist, 1.0f).costs;
                    const float beforeFirst = ties ? 100.0f : floatInf;
                    const auto count = size_t(L - start);
                    std::vector<uint8_t> steps(count, 9), alternatives(count, 9);
                    lineSteps(prev.data(), L, start, line.data(), beforeFirst, alongY, steps.data(),
                              alternatives.data());
                    for (int64_t j = start; j < L; ++j) {
                        const float across = prev[size_t(j)];
                        const float g = j > 0 ? prev[size_t(j - 1)] : beforeFirst;
                        const float onLine = j > start ? line[size_t(j - start - 1)] : floatInf;
                        const float l = alongY ? across : onLine, dn = alongY ? onLine : across;
                        const int expected = dn < std::min(g, l) ? 2 : g <= l ? 0 : 1;
                        ASSERT_EQ(steps[size_t(j - start)], expected) << L << " " << j << " alongY " << alongY;
                        if (j > start) {
                            ASSERT_EQ(alternatives[size_t(j - start)], alongY ? g <= l : dn < g) << L << " " << j;
                        }
                    }
                    EXPECT_EQ(alternatives[0], 9) << "the first cell has no choice kept";
                }
}

TEST(WarpKernels, MinimumOfAnyLengthAndNaNsReported) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> real(0.0f, 1000.0f);
    for (const int64_t n : {0, 1, 15, 16, 17, 33, 7501}) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float &x : v) x = real(rng);
        bool unordered = true;
        const float m = minimum(v.data(), n, unordered);
        EXPECT_FALSE(unordered);
        EXPECT_EQ(m, n ? *std::min_element(v.begin(), v.end()) : floatInf) << n;
        if (n) {
            v[size_t(n - 1)] = nan;
            minimum(v.data(), n, unordered);
            EXPECT_TRUE(unordered) << n;
        }
    }
}

}  // namespace
