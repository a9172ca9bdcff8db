// The vectrogram's bands, bin choice, reassigned points, framing, links and
// trail assembly.
#include "analysis/Vectrogram.h"

#include "foundation/Failure.h"
#include "tests/spectral/sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace analysis::Vectrogram;
using foundation::RealTime;
using foundation::Rounding;

namespace {

constexpr double R = 24000.0;

// m' with a local minimum at every even bin and no peak of half width 2 or
// more, so that only the bumps added on top are peaks.
std::vector<double> ripple() {
    std::vector<double> m(static_cast<size_t>(bins));
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.1 + 0.01 * double(i % 2);
    return m;
}

Point at(int64_t bin, double frequency, std::optional<int64_t> link = std::nullopt, double magnitude = 0.5) {
    return Point{RealTime(), magnitude, frequency, bin, link};
}

std::vector<int64_t> bumps(const std::vector<int64_t> &binsAt, const std::vector<double> &heights) {
    std::vector<double> m = ripple();
    for (size_t i = 0; i < binsAt.size(); ++i) m[size_t(binsAt[i])] = heights[i];
    return selectBins(m, segments(R, wiringTopHz, Rounding::Floor));
}

}  // namespace

TEST(VectrogramBands, SegmentsFollowTheUpperFrequency) {
    EXPECT_EQ(segments(R, 12000.0, Rounding::Floor),
              (std::vector<Segment>{{59, 2, 77}, {136, 3, 273}, {409, 4, 615}}));
    EXPECT_EQ(upperFrequency(R, 20000.0), 12000.0);
    EXPECT_EQ(upperFrequency(R, 3000.0), 4800.0);
    EXPECT_EQ(segments(R, 3000.0, Rounding::Floor).back(), (Segment{409, 4, 0}));
    // Ceiling rounding would end the top band one past the last bin.
    EXPECT_EQ(segments(R, 12000.0, Rounding::Ceiling).back(), (Segment{410, 4, 614}));
}

// (The snapped segments' edges make small peaks of the ripple's own; the
// bumps stand far above them.)
bool has(const std::vector<int64_t> &v, int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(VectrogramBins, FlatTopGivesItsLeftBin) {
    std::vector<int64_t> chosen = bumps({100, 101}, {1.0, 1.0});
    EXPECT_TRUE(has(chosen, 100));
    EXPECT_FALSE(has(chosen, 101));
}

TEST(VectrogramBins, FewCandidatesKeepBinOrderManyTheStrongest) {
    std::vector<int64_t> few = bumps({300, 80, 700}, {0.5, 0.9, 0.7});
    EXPECT_TRUE(has(few, 80) && has(few, 300) && has(few, 700));
    EXPECT_TRUE(std::is_sorted(few.begin(), few.end()));

    std::vector<int64_t> at;
    std::vector<double> heights;
    for (int64_t i = 0; i < 40; ++i) at.push_back(140 + 10 * i), heights.push_back(1.0 + 0.01 * double(i % 7) + 0.1 * double(i));
    std::vector<int64_t> chosen = bumps(at, heights);
    std::vector<int64_t> expected;
    for (int64_t i = 39; i >= 5; --i) expected.push_back(140 + 10 * i);
    EXPECT_EQ(chosen, expected);

    // Equal values keep bin order: the 35 lowest of 40 equal bumps.
    std::vector<int64_t> equal = bumps(at, std::vector<double>(at.size(), 2.0));
    EXPECT_EQ(equal, std::vector<int64_t>(at.begin(), at.begin() + 35));
}

// Every form of the peak test finds what the definition finds, on values
// drawn from a few levels so that equal neighbours are common, for every
// half width the bands use and a few more, segments short and long.
TEST(VectrogramBins, PeakFormsFollowTheDefinition) {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&] { return state ^= state << 13, state ^= state >> 7, state ^= state << 17; };
    int checked = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> m(size_t(40 + next() % 60));
        const uint64_t levels = 2 + trial % 6;
        for (double &v : m) v = double(next() % levels);
        const int64_t start = int64_t(next() % 10), length = int64_t(next() % (m.size() - size_t(start) + 1));
        for (int64_t w = 0; w <= 6; ++w) {
            const Segment seg{start, w, length};
            std::vector<int64_t> expected;
            for (int64_t i = start; i < start + length; ++i) {
                bool peak = true;
                for (int64_t j = 1; j <= w; ++j) {
                    if (i - j >= start && !(m[size_t(i - j)] < m[size_t(i)])) peak = false;
                    if (i + j < start + length && !(m[size_t(i + j)] <= m[size_t(i)])) peak = false;
                }
                if (peak) expected.push_back(i);
            }
            for (foundation::simd::Level form : foundation::simd::usable()) {
                ASSERT_EQ(peaks(form, m, seg), expected) << "trial " << trial << " width " << w;
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 300 * 7);
    EXPECT_THROW(peaks(foundation::simd::Level::Scalar, std::vector<double>(10), Segment{5, 2, 6}), foundation::SubscriptFailure);
}

// A level wider than the process may run is refused, not run (under a
// KS_SIMD_MAX cap, or on a processor without AVX-512).
TEST(VectrogramBins, ALevelAboveTheProcesssIsRefused) {
    using foundation::simd::Level;
    if (foundation::simd::level() == Level::Avx512) GTEST_SKIP() << "the process runs every level";
    const std::vector<double> m = ripple();
    EXPECT_THROW(peaks(Level::Avx512, m, Segment{0, 2, 10}), foundation::Fail);
    EXPECT_THROW(selectBins(Level::Avx512, m, segments(R, wiringTopHz, Rounding::Floor)), foundation::Fail);
}

// The choice written out from its definition: segment ends snapped to the
// nearest local minimum (the higher at equal distance), the peaks inside,
// and of more than 35 the strongest by a full sort, equal values in bin
// order.
std::vector<int64_t> chosenByDefinition(const std::vector<double> &m, const std::vector<Segment> &segs) {
    const int64_t n = int64_t(m.size());
    std::vector<int64_t> minima;
    for (int64_t i = 0; i < n; ++i)
        if ((i == 0 || m[size_t(i - 1)] > m[size_t(i)]) && (i == n - 1 || m[size_t(i + 1)] >= m[size_t(i)]))
            minima.push_back(i);
    auto snap = [&](int64_t i) {
        int64_t best = minima.front();
        for (int64_t x : minima)
            if (std::abs(x - i) < std::abs(best - i) || (std::abs(x - i) == std::abs(best - i) && x > best)) best = x;
        return best;
    };
    std::vector<int64_t> out;
    for (const Segment &s : segs) {
        const int64_t start = snap(s.start), length = std::max<int64_t>(0, snap(s.start + s.length) - start);
        std::vector<int64_t> p = peaks(foundation::simd::Level::Scalar, m, Segment{start, s.halfWidth, length});
        out.insert(out.end(), p.begin(), p.end());
    }
    if (out.size() <= maxPoints) return out;
    std::sort(out.begin(), out.end(), [&](int64_t a, int64_t b) {
        return m[size_t(a)] > m[size_t(b)] || (m[size_t(a)] == m[size_t(b)] && a < b);
    });
    out.resize(maxPoints);
    return out;
}

TEST(VectrogramBins, StrongestAreThoseOfAFullSort) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] { return state ^= state << 13, state ^= state >> 7, state ^= state << 17; };
    struct Case {
        const char *name;
        std::function<double()> value;
    } cases[] = {
        {"few levels, many ties", [&] { return double(next() % 5); }},
        {"spread over 200 octaves", [&] { return std::ldexp(1.0 + double(next() % 1000) / 1000.0, -int(next() % 200)); }},
        {"a sixteenth of an octave apart and closer", [&] { return 1.0 + double(next() % 64) * 0x1p-40; }},
        {"signed, with both zeros", [&] { return (next() % 3 == 0 ? -0.0 : 0.0) + double(int64_t(next() % 7) - 3); }},
    };
    const std::vector<Segment> bands = segments(R, wiringTopHz, Rounding::Floor);
    const std::vector<Segment> shuffled{bands[2], {100, 1, 300}, bands[0], {90, 2, 40}};  // out of order, overlapping
    for (const Case &c : cases)
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> m(static_cast<size_t>(bins));
            for (double &v : m) v = c.value();
            EXPECT_EQ(selectBins(m, bands), chosenByDefinition(m, bands)) << c.name << " " << trial;
            EXPECT_EQ(selectBins(m, shuffled), chosenByDefinition(m, shuffled)) << c.name << " " << trial;
            // Every level the process has picks the same bins in the same order.
            for (foundation::simd::Level level : foundation::simd::usable())
                EXPECT_EQ(selectBins(level, m, bands), chosenByDefinition(m, bands))
                    << c.name << " " << trial << " " << foundation::simd::name(level);
        }
}

TEST(VectrogramBins, NaNIsUnordered) {
    std::vector<double> m = ripple();
    m[10] = std::nan("");
    EXPECT_THROW(selectBins(m, segments(R, wiringTopHz, Rounding::Floor)), foundation::UnorderedFailure);
}

TEST(VectrogramPoints, SinusoidPointsAreReassignedToItsFrequency) {
    Stage s = stage(R, wiringTopHz, Rounding::Floor);
    const double f = 1000.0 + 3.7;  // between bins
    std::vector<double> frame = spectral_test::sine(fftSize, f, R);
    PeakSet set = framePoints(frame.data(), fftSize, RealTime::fromSeconds(1.0), s);
    ASSERT_FALSE(set.empty());
    const Point *strongest = &set.front();
    for (const Point &p : set)
        if (p.magnitude > strongest->magnitude) strongest = &p;
    EXPECT_NEAR(strongest->frequency, f, 0.5);
    EXPECT_EQ(strongest->bin, int64_t(std::lround(f * fftSize / R)));
    // A steady tone centred on the frame: no time shift to speak of.
    EXPECT_NEAR((strongest->time - RealTime::fromSeconds(1.0)).toSeconds(), 0.0, 2e-3);
    for (const Point &p : set) EXPECT_FALSE(p.link.has_value());
}

TEST(VectrogramPoints, SilenceAndAClickGivePointsWithoutFailure) {
    Stage s = stage(R, wiringTopHz, Rounding::Floor);
    std::vector<double> zeros(fftSize, 0.0);
    EXPECT_TRUE(framePoints(zeros.data(), fftSize, RealTime(), s).empty());

    std::vector<double> click(fftSize, 0.0);
    click[1024] = 1.0;
    PeakSet set = framePoints(click.data(), fftSize, RealTime(), s);
    for (const Point &p : set) {
        EXPECT_TRUE(std::isfinite(p.frequency));
        EXPECT_LE(set.size(), maxPoints);
    }
    // A short frame is padded.
    std::vector<double> tone = spectral_test::sine(100, 1500.0, R);
    EXPECT_NO_THROW(framePoints(tone.data(), 100, RealTime(), s));
}

// Working arrays carried from frame to frame leave nothing behind: a short
// frame after a full one is padded with zeros, not the earlier samples.
TEST(VectrogramPoints, ReusedWorkingArraysGiveWhatFreshOnesGive) {
    Stage s = stage(R, wiringTopHz, Rounding::Floor);
    std::vector<double> x = spectral_test::sine(8192, 1234.5, R, 0.5);
    for (size_t i = 0; i < x.size(); ++i) x[i] += 0.2 * std::sin(0.37 * double(i * i % 1009));
    FrameScratch scratch;
    const int64_t lengths[] = {2048, 100, 2048, 0, 1500, 2048, 1};
    for (size_t f = 0; f < std::size(lengths); ++f) {
        const double *at = x.data() + 700 * f;
        const RealTime time = RealTime::fromSeconds(0.1 * double(f));
        EXPECT_EQ(framePoints(at, lengths[f], time, s, scratch), framePoints(at, lengths[f], time, s)) << f;
    }
}

TEST(VectrogramStream, FramesAreCentredEvery256Samples) {
    auto source = spectral_test::monoSource(spectral_test::sine(24000, 1000.0, R), R);
    auto frames = pointStream(source, stage(R, wiringTopHz, Rounding::Floor));
    EXPECT_EQ(frames->startTime(), RealTime());
    ASSERT_TRUE(frames->read().has_value());
    EXPECT_EQ(frames->time().ticks(), 18816000);
    ASSERT_TRUE(frames->read().has_value());
    EXPECT_EQ(frames->time().ticks(), 2 * 18816000);

    Analysis v = create(source, wiringTopHz, Rounding::Floor, 1, foundation::Clock::now);
    auto r = v.columns->read(0, streams::RenderMode::complete(), std::nullopt);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.count, (24000 + 1024 + 255) / 256);
    EXPECT_EQ(v.columnRate, 93.75);
    // The strongest point of a frame of the steady tone sits near its frame's centre.
    auto strongest = [](const PeakSet &set) {
        const Point *best = &set.front();
        for (const Point &p : set)
            if (p.magnitude > best->magnitude) best = &p;
        return *best;
    };
    EXPECT_NEAR(strongest(r.data[40]).time.toSeconds(), 40 * 256 / R, 1e-4);
    // Later frames link to the held tone; the first has no links.
    EXPECT_EQ(strongest(r.data[40]).link, strongest(r.data[39]).bin);
    for (const Point &p : r.data[0]) EXPECT_FALSE(p.link.has_value());
}

TEST(VectrogramStream, SourceMustBeMono24kHz) {
    EXPECT_THROW(create(spectral_test::monoSource(std::vector<double>(100), 44100.0), wiringTopHz, Rounding::Floor, 1,
                        foundation::Clock::now),
                 foundation::Fail);
    EXPECT_THROW(create(spectral_test::channelSource({std::vector<double>(100), std::vector<double>(100)}, R),
                        wiringTopHz, Rounding::Floor, 1, foundation::Clock::now),
                 foundation::Fail);
}

TEST(VectrogramLinks, SameBinThenNearestWithinASemitone) {
    const double perBin = R / fftSize;
    const PeakSet current{at(100, 100 * perBin)};
    struct Case {
        PeakSet previous;
        std::optional<int64_t> link;
    } cases[] = {
        {{at(99, 99 * perBin), at(100, 3000.0)}, 100},  // its own bin, whatever the frequency
        {{at(99, 99 * perBin), at(101, 101 * perBin)}, 99},
        {{at(95, 95 * perBin)}, 95},
        {{at(105, 105 * perBin)}, std::nullopt},  // +5 is never tried
        {{at(99, 2000.0)}, std::nullopt},         // beyond a semitone
        {{}, std::nullopt},
        {{at(99, 2000.0), at(99, 99 * perBin)}, std::nullopt},  // the first of equal bins counts
        {{at(100 + 1024, 100 * perBin), at(100 + 2048, 100 * perBin), at(101, 101 * perBin)}, 101},
    };
    for (const Case &c : cases) {
        PeakSet linked = link(current, c.previous);
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_EQ(linked[0].link, c.link);
    }
    // A frequency that is not positive finds no window of its own, and no failure.
    EXPECT_FALSE(link({at(100, 0.0)}, {at(99, 99 * perBin)})[0].link.has_value());
    EXPECT_FALSE(link({at(100, -5.0)}, {at(101, 101 * perBin)})[0].link.has_value());
    // Bins at the ends of the range do not wrap around.
    constexpr int64_t most = std::numeric_limits<int64_t>::max(), least = std::numeric_limits<int64_t>::min();
    EXPECT_FALSE(link({at(most, 1000.0)}, {at(least, 1000.0)})[0].link.has_value());
    EXPECT_EQ(link({at(least + 1, 1000.0)}, {at(least, 1000.0)})[0].link, least);
    EXPECT_EQ(link({at(most, 1000.0)}, {at(most - 5, 1000.0)})[0].link, most - 5);
}

TEST(VectrogramTrails, LinkedPointsMakeOneTrailNewestFirst) {
    std::vector<PeakSet> sets{{at(100, 1000.0, std::nullopt, 0.2)},
                              {at(101, 1010.0, 100, 0.7)},
                              {at(101, 1010.0, 101, 0.4)}};
    std::vector<Trail> trails = assembleTrails(sets);
    ASSERT_EQ(trails.size(), 1u);
    EXPECT_EQ(trails[0].peakMagnitude, 0.7);
    ASSERT_EQ(trails[0].points.size(), 3u);
    EXPECT_EQ(trails[0].points[0], sets[2][0]);
    EXPECT_EQ(trails[0].points[2], sets[0][0]);
}

TEST(VectrogramTrails, SecondLinkToOneTrailStartsAnotherAndOrderIsByEndThenBin) {
    std::vector<PeakSet> sets{{at(100, 1000.0), at(300, 3000.0), at(200, 2000.0)},
                              {at(99, 990.0, 100), at(101, 1010.0, 100)},
                              {at(101, 1010.0, 101)}};
    std::vector<Trail> trails = assembleTrails(sets);
    ASSERT_EQ(trails.size(), 4u);
    // Ending in the last set: the chain that the second point linking to 100
    // began; then 100 continued by 99; then bins 200 and 300, which ended first.
    struct Expected {
        size_t points;
        int64_t newestBin;
    } expected[] = {{2, 101}, {2, 99}, {1, 200}, {1, 300}};
    for (size_t i = 0; i < trails.size(); ++i) {
        EXPECT_EQ(trails[i].points.size(), expected[i].points) << i;
        EXPECT_EQ(trails[i].points.front().bin, expected[i].newestBin) << i;
    }
    EXPECT_EQ(trails[1].points.back().bin, 100);
    EXPECT_TRUE(assembleTrails({}).empty());
}
