#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "foundation/Failure.h"
#include "native/platform/RealFFT.h"
#include "spectral/Stereogram.h"
#include "sources.h"

namespace spectral {
namespace {

using foundation::RealMatrix;
using spectral_test::channelSource;
using spectral_test::monoSource;
using spectral_test::sine;

template <class Block>
std::vector<Block> allBlocks(streams::BasicBlockStream<Block> &s) {
    std::vector<Block> out;
    while (auto b = s.read()) out.push_back(*b);
    return out;
}

std::vector<ComponentSummary> columnOf(const ComponentMatrix &m) {
    return *ComponentMatrix::vectorAt(0, m, foundation::StorageOrder::ColumnMajor);
}

TEST(Stereogram, EmptySourceBlockCounts) {
    EXPECT_EQ(allBlocks(*Stereogram::magnitudes(Stereogram::stage(monoSource({}, 44100.0), 32))).size(), 64u);
    EXPECT_EQ(allBlocks(*StereogramStream::create(monoSource({}, 44100.0), 512)).size(), 4u);
    EXPECT_THROW(StereogramStream::create(monoSource({}, 44100.0), 0), foundation::HopFailure);
}

TEST(Stereogram, SineInOneChannel) {
    const double rate = 44100.0;
    const int64_t k = 300;
    std::vector<double> left = sine(16384, k * rate / 4096, rate), right(16384, 0.0);
    auto blocks = allBlocks(*Stereogram::magnitudes(Stereogram::stage(channelSource({left, right}, rate), 512)));
    const RealMatrix &b = blocks[12];  // frame 4096 .. 8191
    EXPECT_EQ(b.rows(), 2);
    EXPECT_EQ(b.columns(), 2049);
    EXPECT_NEAR(RealMatrix::at(b, 0, k), 0.25, 1e-9);
    EXPECT_EQ(RealMatrix::at(b, 1, k), 0.0);
}

TEST(Stereogram, MonoGivesOneComponentAtTheCentre) {
    auto blocks = allBlocks(*StereogramStream::create(monoSource(sine(20000, 1000.0, 44100.0), 44100.0), 512));
    std::vector<ComponentSummary> c = columnOf(blocks[10]);
    ASSERT_EQ(c.size(), 81u);
    EXPECT_EQ(c[0].value, 0.5);
    EXPECT_GT(c[0].weight, 0.0);
    EXPECT_EQ(c[0].position, blocks.size() > 10 ? RealTime::fromFrames(44100.0, 10 * 512 - 2048).ticks() : 0);
    for (size_t i = 1; i < c.size(); ++i) EXPECT_EQ(c[i], ComponentSummary{});
}

TEST(Stereogram, LeftOnlyIsValueZero) {
    std::vector<double> left = sine(20000, 1000.0, 44100.0), right(20000, 0.0);
    auto blocks = allBlocks(*StereogramStream::create(channelSource({left, right}, 44100.0), 512));
    std::vector<ComponentSummary> c = columnOf(blocks[10]);
    EXPECT_EQ(c[0].value, 0.0);
    EXPECT_GT(c[0].weight, 0.0);
    EXPECT_EQ(c[1], ComponentSummary{});
}

TEST(Stereogram, BinsHoldTheStrongestComponentAndTheTotalWeight) {
    // Bin 1: L 3, R 1 (value 0.25, bin 20, weight 2); bin 2: L 2, R 2 (0.5,
    // bin 40, weight 2); bin 3: L 1, R 3 (0.75, bin 60, weight 2); bin 4:
    // L 0.745, R 0.255 (0.255, bin 20 again, weight 0.5).
    std::vector<double> left(2049, 0.0), right(2049, 0.0);
    left[0] = 100.0;  // DC is not looked at
    left[1] = 3, right[1] = 1;
    left[2] = 2, right[2] = 2;
    left[3] = 1, right[3] = 3;
    left[4] = 0.745, right[4] = 0.255;
    left[5] = std::nan(""), right[5] = 1.0;
    RealMatrix m = RealMatrix::fromVectorList(std::vector<std::vector<double>>{left, right}, foundation::StorageOrder::RowMajor);
    std::vector<ComponentSummary> c = Stereogram::column(m, RealTime::fromTicks(7));
    ASSERT_EQ(c.size(), 81u);
    EXPECT_EQ(c[0].value, 0.25);
    EXPECT_EQ(c[0].position, 7);
    EXPECT_DOUBLE_EQ(c[0].weight, 2.5);
    // Equal total weights: the lower bin first.
    EXPECT_EQ(c[1], (ComponentSummary{0.5, 7, 2.0}));
    EXPECT_EQ(c[2], (ComponentSummary{0.75, 7, 2.0}));
    EXPECT_EQ(c[3], ComponentSummary{});
}

// The rule read plainly: every bin's component in bin order, into the 81
// bins, then the bins sorted by total weight.
std::vector<ComponentSummary> plainColumn(const std::vector<double> &left, const std::vector<double> &right,
                                          int64_t position) {
    std::vector<double> total(81, 0.0);
    std::vector<std::optional<ComponentSummary>> strongest(81);
    for (size_t k = 1; k < left.size(); ++k) {
        const double a = left[k], b = right[k];
        if (!std::isfinite(a) || !std::isfinite(b) || !(a + b >= 1e-10)) continue;
        const ComponentSummary c{b / (a + b), position, (a + b) / 2.0};
        const auto bin = static_cast<size_t>(std::clamp(std::floor(c.value * 81.0), 0.0, 80.0));
        total[bin] += c.weight;
        if (!strongest[bin] || strongest[bin]->weight < c.weight) strongest[bin] = c;
    }
    std::vector<size_t> order;
    for (size_t b = 0; b < 81; ++b)
        if (strongest[b]) order.push_back(b);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return total[x] > total[y]; });
    std::vector<ComponentSummary> out(81);
    for (size_t i = 0; i < order.size(); ++i)
        out[i] = ComponentSummary{strongest[order[i]]->value, position, total[order[i]]};
    return out;
}

TEST(Stereogram, ColumnFollowsTheRuleOnRandomMagnitudesWithTies) {
    // Few distinct magnitudes, so that weights and totals tie; runs of one
    // bin longer than the column's pieces; NaN, infinity, subnormals and
    // near-silence;
    // lengths that leave the vector kernels a part of a vector, and one
    // longer than a piece.
    std::mt19937_64 rng(11);
    const double levels[] = {0.0, 2e-11, 0.25, 0.5, 1.0, 3.0, 1e3};
    const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(), 4e-11,
                          std::numeric_limits<double>::denorm_min()};
    const size_t lengths[] = {2, 1, 10, 17, 5000};
    for (int trial = 0; trial < 45; ++trial) {
        const size_t n = trial < 5 ? lengths[trial] : 2049;
        std::vector<double> left(n), right(n);
        const bool runs = trial % 4 == 3;
        for (size_t k = 0; k < n; ++k) {
            left[k] = levels[rng() % 7];
            right[k] = runs ? left[k] : levels[rng() % 7];
            if (rng() % 50 == 0) (rng() % 2 ? left[k] : right[k]) = odd[rng() % std::size(odd)];
        }
        RealMatrix m = RealMatrix::fromVectorList(std::vector<std::vector<double>>{left, right},
                                                  foundation::StorageOrder::RowMajor);
        const std::vector<ComponentSummary> expected = plainColumn(left, right, 5);
        EXPECT_EQ(Stereogram::column(m, RealTime::fromTicks(5)), expected) << trial;
        // Every form the processor has gives the same column.
        for (foundation::simd::Level form : foundation::simd::usable()) {
            std::vector<ComponentSummary> out(81, ComponentSummary{1.0, 1, 1.0});
            Stereogram::column(left.data(), right.data(), int64_t(n), 5, out.data(), form);
            EXPECT_EQ(out, expected) << trial << " level " << foundation::simd::name(form);
        }
    }
}

TEST(Stereogram, ColumnOfSpectraFollowsTheRule) {
    // Magnitudes as the stream makes them: a tone placed left of centre, one
    // right of it and noise in both channels, so that most bins have a
    // component and neighbouring bins often fall into one bin.
    const double rate = 44100.0;
    std::vector<double> left(8192), right(8192);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (size_t i = 0; i < left.size(); ++i) {
        const double t = double(i) / rate;
        const double a = std::sin(2 * M_PI * 440.0 * t), b = std::sin(2 * M_PI * 1234.5 * t);
        left[i] = 0.7 * a + 0.2 * b + noise(rng);
        right[i] = 0.3 * a + 0.6 * b + noise(rng);
    }
    auto blocks = allBlocks(*Stereogram::magnitudes(Stereogram::stage(channelSource({left, right}, rate), 1024)));
    ASSERT_GT(blocks.size(), 4u);
    for (size_t j = 0; j < blocks.size(); ++j) {
        std::vector<std::vector<double>> rows;
        for (const auto &row : RealMatrix::disassemble(blocks[j], foundation::StorageOrder::RowMajor))
            rows.emplace_back(row.data(), row.data() + row.length);
        const std::vector<ComponentSummary> expected = plainColumn(rows[0], rows[1], 9);
        EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](auto &c) { return c.weight > 0.0; }), 20) << j;
        EXPECT_EQ(Stereogram::column(blocks[j], RealTime::fromTicks(9)), expected) << j;
    }
}

TEST(Stereogram, StreamColumnsAreTheColumnsOfItsMagnitudes) {
    // The stream's own path (both channels' magnitudes into scratch, then
    // the column) against the magnitude stream and the column rule, for a
    // stereo and a mono source; a short source gives short last frames.
    const double rate = 44100.0;
    std::vector<double> left = sine(6000, 700.0, rate), right = sine(6000, 2500.0, rate);
    for (size_t i = 0; i < right.size(); ++i) right[i] = 0.5 * right[i] + 0.25 * left[i];
    for (const auto &source : {channelSource({left, right}, rate), monoSource(left, rate)}) {
        auto columns = allBlocks(*StereogramStream::create(source, 512));
        auto magnitudes = allBlocks(*Stereogram::magnitudes(Stereogram::stage(source, 512)));
        ASSERT_EQ(columns.size(), magnitudes.size());
        for (size_t j = 0; j < columns.size(); ++j) {
            const RealTime time = RealTime::fromFrames(rate, int64_t(j) * 512 - 2048);
            EXPECT_EQ(columnOf(columns[j]), Stereogram::column(magnitudes[j], time)) << j;
            EXPECT_EQ(columnOf(columns[j])[0].position, time.ticks()) << j;
        }
    }
}

}  // namespace
}  // namespace spectral
