// The band-limited time warping against a full-matrix warping and against a
// plain band warping that keeps a copy of every part in memory.
#include "analysis/ConstrainedDTW.h"

#include "foundation/VectorKernels.h"
#include "tests/analysis/StoreFolderTest.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <random>
#include <sys/resource.h>

using namespace analysis;

namespace {

using Columns = std::vector<std::vector<double>>;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr int64_t never = std::numeric_limits<int64_t>::max();

foundation::ClockFn stoppedClock() {
    return [] { return int64_t{0}; };
}

float distance(const Columns &x, const Columns &y, int64_t i, int64_t j) {
    const auto k = static_cast<int64_t>(std::min(x[i].size(), y[j].size()));
    return static_cast<float>(foundation::vectors::manhattanDistance(x[i].data(), y[j].data(), k));
}

Columns randomColumns(std::mt19937 &rng, int64_t count, int64_t height, bool smallIntegers) {
    std::uniform_int_distribution<int> small(0, 2);
    std::uniform_real_distribution<double> real(0.0, 10.0);
    Columns c(count, std::vector<double>(height));
    for (auto &col : c)
        for (auto &v : col) v = smallIntegers ? small(rng) : real(rng);
    return c;
}

FinishedRun runToEnd(CostMatrix &run) {
    std::optional<FinishedRun> r;
    while (!(r = run.advance(never, stoppedClock()))) {
    }
    return *r;
}

// The whole accumulated-cost matrix and a backtracking with the same rules:
// the diagonal predecessor when not dearer than the left one, the lower one
// only when strictly cheaper; cells outside cost +inf, (-1, -1) costs 0.
struct FullWarp {
    int64_t n, m;
    std::vector<float> cost;

    FullWarp(const Columns &x, const Columns &y, float w) : n(int64_t(x.size())), m(int64_t(y.size())) {
        cost.assign(n * m, inf);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < m; ++j) {
                const float d = distance(x, y, i, j);
                if (i == 0 && j == 0) {
                    at(0, 0) = d;
                    continue;
                }
                float c = inf;
                if (i > 0) c = std::min(c, at(i - 1, j) + d);
                if (i > 0 && j > 0) c = std::min(c, at(i - 1, j - 1) + w * d);
                if (j > 0) c = std::min(c, at(i, j - 1) + d);
                at(i, j) = c;
            }
    }
    float &at(int64_t i, int64_t j) { return cost[i * m + j]; }
    float get(int64_t i, int64_t j) const {
        if (i < 0 && j < 0) return 0.0f;
        if (i < 0 || j < 0) return inf;
        return cost[i * m + j];
    }
    std::vector<int64_t> path() const {
        std::vector<int64_t> rev;
        int64_t i = n - 1, j = m - 1;
        while (i >= 0 || j >= 0) {
            const float l = get(i - 1, j), d = get(i, j - 1), g = get(i - 1, j - 1);
            int64_t ni = i - 1, nj = j - 1;
            float best = g;
            if (l < g) nj = j, best = l;
            if (d < best) ni = i, nj = j - 1;
            if (nj < j) rev.push_back(i);
            i = ni, j = nj;
        }
        return {rev.rbegin(), rev.rend()};
    }
};

class DtwTest : public analysis_test::StoreFolderTest {
protected:
    CostMatrix make(const Columns &x, const Columns &y, int64_t w, float diagonal = 1.0f) {
        const int64_t h = x.empty() ? (y.empty() ? 0 : int64_t(y[0].size())) : int64_t(x[0].size());
        const int64_t hy = y.empty() ? h : int64_t(y[0].size());
        return CostMatrix(std::make_shared<FeatureColumns>(h, x), std::make_shared<FeatureColumns>(hy, y), w, diagonal,
                          tempFolder);
    }
};

TEST_F(DtwTest, OneColumnEachGivesItsDistanceAndPathZero) {
    const Columns x{{1.0, 2.0, 3.0}}, y{{0.5, 4.0, 3.0}};
    CostMatrix run = make(x, y, 10);
    const FinishedRun r = runToEnd(run);
    EXPECT_EQ(r.totalCost, 2.5f);
    EXPECT_EQ(r.path, (std::vector<int64_t>{0}));
    EXPECT_EQ(filesLeft(), 0);
}

TEST_F(DtwTest, IdenticalSequencesFollowTheDiagonalAtNoCost) {
    std::mt19937 rng(7);
    const Columns x = randomColumns(rng, 120, 12, false);
    for (int64_t w : {2, 5, 40, 500}) {
        CostMatrix run = make(x, x, w, 1.4f);
        const FinishedRun r = runToEnd(run);
        EXPECT_EQ(r.totalCost, 0.0f) << "W " << w;
        std::vector<int64_t> identity(x.size());
        for (size_t i = 0; i < identity.size(); ++i) identity[i] = int64_t(i);
        EXPECT_EQ(r.path, identity) << "W " << w;
    }
}

TEST_F(DtwTest, WideBandEqualsTheFullMatrixWithTheSameTies) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int64_t> length(1, 40);
    for (int trial = 0; trial < 300; ++trial) {
        const bool ties = trial % 2 == 0;
        const float w = trial % 3 == 0 ? 1.4f : 1.0f;
        const Columns x = randomColumns(rng, length(rng), 3, ties);
        const Columns y = randomColumns(rng, length(rng), 3, ties);
        const int64_t width = int64_t(x.size() + y.size()) + 1 + trial % 5;
        CostMatrix run = make(x, y, width, w);
        const FinishedRun r = runToEnd(run);
        const FullWarp full(x, y, w);
        ASSERT_EQ(std::bit_cast<uint32_t>(r.totalCost), std::bit_cast<uint32_t>(full.get(full.n - 1, full.m - 1)))
            << "trial " << trial;
        ASSERT_EQ(r.path, full.path()) << "trial " << trial;
    }
}

// The band warping as plainly as it can be written: every face keeps copies
// of its two parts.
struct CopyingWarp {
    struct Part {
        int64_t offset;
        std::vector<float> v;
    };
    struct Face {
        int64_t x, y;
        Part row, column;
    };
    const Columns &X, &Y;
    int64_t W;
    float w;
    std::vector<Face> faces;

    CopyingWarp(const Columns &x, const Columns &y, int64_t width, float diagonal) : X(x), Y(y), W(width), w(diagonal) {
        const float d = distance(X, Y, 0, 0);
        faces.push_back({0, 0, {0, {d}}, {0, {d}}});
        const int64_t n = int64_t(X.size()), m = int64_t(Y.size());
        while (true) {
            const Face f = faces.back();
            if (f.x + 1 >= n && f.y + 1 >= m) break;
            if (f.x + 1 >= n) faces.push_back(advY(f));
            else if (f.y + 1 >= m) faces.push_back(advX(f));
            else if (int64_t(f.row.v.size()) + 1 < W) faces.push_back(advY(advX(f)));
            else {
                const float r = *std::min_element(f.row.v.begin(), f.row.v.end());
                const float c = *std::min_element(f.column.v.begin(), f.column.v.end());
                faces.push_back(r < c ? advY(f) : c < r ? advX(f) : advY(advX(f)));
            }
        }
    }
    Part line(const Part &prev, bool newColumn, int64_t fixed) const {
        const int64_t L = int64_t(prev.v.size());
        const int64_t start = L < W ? 0 : W - L + 1;
        Part out{prev.offset + start, {}};
        float cur = 0;
        for (int64_t j = start; j < L; ++j) {
            const int64_t other = prev.offset + j;
            const float d = newColumn ? distance(X, Y, fixed, other) : distance(X, Y, other, fixed);
            float c = prev.v[j] + d;
            if (j > 0) {
                const float before = j == start ? prev.v[j - 1] : cur;
                c = std::min({c, prev.v[j - 1] + w * d, before + d});
            }
            out.v.push_back(c);
            cur = c;
        }
        return out;
    }
    static Part extend(const Part &p, int64_t W, float corner) {
        const int64_t drop = std::max<int64_t>(0, int64_t(p.v.size()) - W);
        Part out{p.offset + drop, std::vector<float>(p.v.begin() + drop, p.v.end())};
        out.v.push_back(corner);
        return out;
    }
    Face advX(const Face &f) const {
        Part c = line(f.column, true, f.x + 1);
        return {f.x + 1, f.y, extend(f.row, W, c.v.back()), c};
    }
    Face advY(const Face &f) const {
        Part r = line(f.row, false, f.y + 1);
        return {f.x, f.y + 1, r, extend(f.column, W, r.v.back())};
    }
    float findCost(int64_t x, int64_t y) const {
        for (int64_t i = int64_t(faces.size()) - 1; i >= 0; --i) {
            const Face &f = faces[i];
            if (f.x > x && f.y > y) continue;
            const Part &p = f.x == x ? f.column : f.row;
            const int64_t k = (f.x == x ? y : x) - p.offset;
            return k < 0 || k >= int64_t(p.v.size()) ? inf : p.v[k];
        }
        return 0.0f;
    }
    float totalCost() const { return faces.back().row.v.back(); }
    // From the last cell: the diagonal predecessor unless the left one is
    // cheaper, the lower one only when cheaper than that; x noted on every
    // move down a row; ended once no face is left for the cell reached.
    std::vector<int64_t> path() const {
        std::vector<int64_t> rev;
        int64_t x = faces.back().x, y = faces.back().y;
        for (;;) {
            const float l = findCost(x - 1, y), d = findCost(x, y - 1), g = findCost(x - 1, y - 1);
            int64_t nx = x - 1, ny = y - 1;
            float best = g;
            if (l < g) ny = y, best = l;
            if (d < best) nx = x, ny = y - 1;
            if (ny < y) rev.push_back(x);
            if (nx < 0 && ny < 0) break;
            x = nx, y = ny;
        }
        return {rev.rbegin(), rev.rend()};
    }
};

// Short pairs (every fifth with a sequence of one column, whose part outgrows
// the band), then a few long ones, half of them with many equal costs.
TEST_F(DtwTest, NarrowBandPathAndCostEqualTheCopyingWarpAndNoPartExceedsTheWidthPlusOne) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int64_t> length(1, 120), width(2, 40), longLength(800, 1600), wide(20, 300);
    for (int trial = 0; trial < 404; ++trial) {
        const bool ties = trial % 2 == 0, long_ = trial >= 400;
        const int64_t n = trial % 10 == 1 ? 1 : long_ ? longLength(rng) : length(rng);
        const int64_t m = trial % 10 == 6 ? 1 : long_ ? longLength(rng) : length(rng);
        const Columns x = randomColumns(rng, n, 3, ties), y = randomColumns(rng, m, 3, ties);
        const int64_t w = long_ ? wide(rng) : width(rng);
        const float diagonal = trial % 3 == 0 ? 1.4f : 1.0f;
        const CopyingWarp copying(x, y, w, diagonal);
        CostMatrix run = make(x, y, w, diagonal);
        const FinishedRun r = runToEnd(run);
        ASSERT_EQ(std::bit_cast<uint32_t>(r.totalCost), std::bit_cast<uint32_t>(copying.totalCost()))
            << "trial " << trial;
        ASSERT_EQ(r.path, copying.path()) << "trial " << trial << " n " << n << " m " << m << " W " << w;
        EXPECT_LE(run.longestPart(), w + 1);
        EXPECT_EQ(filesLeft(), 0);
    }
}

// The back-track recomputes the faces after each checkpoint; whatever the
// spacing (one face, a few, more faces than the run has) and the cells kept
// at the lines' ends (none: every step replayed; a few: some of each; the
// default, which holds whole lines here), with equal costs everywhere and
// with bands that the parts outgrow, it takes the path and total of the warp
// that keeps every cost.
TEST_F(DtwTest, CheckpointedBackTrackEqualsTheCopyingWarpAtEverySpacing) {
    std::mt19937 rng(41);
    std::uniform_int_distribution<int64_t> length(1, 90), width(2, 30), longLength(250, 400);
    for (int trial = 0; trial < 60; ++trial) {
        const bool ties = trial % 3 != 2, long_ = trial % 15 == 14;
        const int64_t n = trial % 10 == 3 ? 1 : long_ ? longLength(rng) : length(rng);
        const int64_t m = trial % 10 == 8 ? 1 : long_ ? longLength(rng) : length(rng);
        const Columns x = randomColumns(rng, n, 2, ties), y = randomColumns(rng, m, 2, ties);
        const int64_t w = long_ ? 60 : width(rng);
        const float diagonal = trial % 2 == 0 ? 1.4f : 1.0f;
        const CopyingWarp copying(x, y, w, diagonal);
        for (int64_t spacing : {1, 3, 64, 100000}) {
            for (int64_t tail : {int64_t(0), int64_t(3), CostMatrix::defaultTailCells}) {
                const int64_t h = int64_t(x[0].size());
                CostMatrix run(std::make_shared<FeatureColumns>(h, x), std::make_shared<FeatureColumns>(h, y), w,
                               diagonal, tempFolder, spacing, tail);
                const FinishedRun r = runToEnd(run);
                ASSERT_EQ(std::bit_cast<uint32_t>(r.totalCost), std::bit_cast<uint32_t>(copying.totalCost()))
                    << "trial " << trial << " spacing " << spacing << " tail " << tail;
                ASSERT_EQ(r.path, copying.path()) << "trial " << trial << " spacing " << spacing << " tail " << tail
                                                  << " n " << n << " m " << m << " W " << w;
                EXPECT_EQ(run.checkpoints(), (run.faceCount() - 1) / spacing + 1);
                EXPECT_EQ(filesLeft(), 0);
            }
        }
    }
}

// A long run with no steps kept at the lines' ends: the store holds two
// parts of every 64th face and nothing else; the back-track recomputes each
// stretch of faces at most once, one face per reading of the clock, reads
// each kept part back at most once and cuts the file behind it.
TEST_F(DtwTest, TheStoreKeepsEveryKthFaceAndTheTraceRecomputesEachStretchOnce) {
    std::mt19937 rng(3);
    const int64_t w = 1000, spacing = 64;
    const Columns x = randomColumns(rng, 1500, 2, false), y = randomColumns(rng, 20000, 2, false);
    CostMatrix run(std::make_shared<FeatureColumns>(2, x), std::make_shared<FeatureColumns>(2, y), w, 1.0f,
                   tempFolder, spacing, 0);
    auto oneStep = [] { return [n = 0]() mutable { return n++ ? never : int64_t(0); }; };
    while (!run.backtracking()) ASSERT_FALSE(run.advance(never, oneStep()));
    const int64_t faces = run.faceCount(), checkpoints = run.checkpoints();
    EXPECT_EQ(checkpoints, (faces - 1) / spacing + 1);
    EXPECT_EQ(run.storeWrites(), 2 * checkpoints);
    EXPECT_EQ(storeBytes(), run.storeBytes());
    EXPECT_LE(run.storeBytes(), checkpoints * 2 * (w + 1) * 4);
    // Once the band is full a face computes at least W - 1 cells: a
    // checkpoint's 8 (W + 1) bytes are shared by at least K (W - 1) cells.
    EXPECT_LT(double(run.storeBytes()) / double(run.computedCosts()), 1.05 * 8 * (w + 1) / (spacing * (w - 1)));
    int64_t calls = 0;
    std::optional<FinishedRun> r;
    std::vector<int64_t> sizes;  // the store is cut behind the trace
    while (!(r = run.advance(never, oneStep()))) {
        ++calls;
        sizes.push_back(storeBytes());
    }
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
    EXPECT_LT(sizes.back() * 10, sizes.front());
    EXPECT_GT(run.recomputedFaces(), faces / 2);
    EXPECT_LE(run.recomputedFaces(), faces - 1);
    EXPECT_LE(run.recomputedCosts(), run.computedCosts() - 1);
    EXPECT_GE(calls, run.recomputedFaces());
    EXPECT_LE(run.storeReads(), 2 * checkpoints);
    EXPECT_LE(run.largestWindow(), spacing * 2 * (w + 1));
    EXPECT_EQ(int64_t(r->path.size()), 20000);
    EXPECT_FALSE(run.holdsStore());
    EXPECT_EQ(run.tailSteps(), 0);
    EXPECT_EQ(run.tailReads(), 0);
    EXPECT_EQ(filesLeft(), 0);
}

// Two similar sequences, one a little slower: the path runs near the ends of
// the lines. With the last 64 cells of each line kept, the back-track reads
// most of its steps from them and replays fewer faces than with none; with
// whole lines kept it replays none and keeps the step of every cell.
// Every way gives the path and total of the warp that keeps every cost.
TEST_F(DtwTest, TheTraceReadsTheLineEndsAndReplaysOnlyWhereThePathLeavesThem) {
    std::mt19937 rng(12);
    const int64_t w = 150, n = 900;
    Columns x = randomColumns(rng, n, 3, false), y;
    for (int64_t j = 0; j < n * 11 / 10; ++j) y.push_back(x[size_t(j * 10 / 11)]);
    const CopyingWarp copying(x, y, w, 1.0f);
    struct Case {
        int64_t tail;
        int64_t replayedAtLeast, replayedAtMost;
    };
    int64_t noTail = 0;
    for (const Case c : {Case{0, 1, 1 << 30}, Case{64, 0, 1 << 30}, Case{w + 1, 0, 0}}) {
        CostMatrix run(std::make_shared<FeatureColumns>(3, x), std::make_shared<FeatureColumns>(3, y), w, 1.0f,
                       tempFolder, 32, c.tail);
        const FinishedRun r = runToEnd(run);
        ASSERT_EQ(std::bit_cast<uint32_t>(r.totalCost), std::bit_cast<uint32_t>(copying.totalCost())) << c.tail;
        ASSERT_EQ(r.path, copying.path()) << c.tail;
        EXPECT_GE(run.recomputedFaces(), c.replayedAtLeast) << c.tail;
        EXPECT_LE(run.recomputedFaces(), c.replayedAtMost) << c.tail;
        if (c.tail == 0) noTail = run.recomputedFaces();
        if (c.tail == 64) {
            EXPECT_LT(run.recomputedFaces(), noTail / 2);
            EXPECT_GT(run.tailReads(), int64_t(r.path.size()) / 2);
        }
        // Every cell but (0, 0) is on a line.
        if (c.tail == w + 1) {
            EXPECT_EQ(run.tailSteps(), run.computedCosts() - 1);
        }
        EXPECT_EQ(filesLeft(), 0);
    }
}

// The clock is read before each new line: a face that advances both ways
// makes its column in one reading and its row in the next.
TEST_F(DtwTest, AdvanceStopsAtTheDeadlineBeforeEachLine) {
    std::mt19937 rng(5);
    const Columns x = randomColumns(rng, 30, 3, false);
    CostMatrix run = make(x, x, 8);
    EXPECT_FALSE(run.advance(0, stoppedClock()));
    EXPECT_EQ(run.faceCount(), 1);
    EXPECT_EQ(run.computedCosts(), 1);
    int64_t now = 0;
    // Three readings before the deadline: the column and the row of face 1
    // (one and two cells), the column of face 2 (two cells).
    EXPECT_FALSE(run.advance(3, [&] { return now++; }));
    EXPECT_EQ(run.faceCount(), 2);
    EXPECT_EQ(run.computedCosts(), 1 + 1 + 2 + 2);
    // One more: the row of face 2 (three cells).
    EXPECT_FALSE(run.advance(now + 1, [&] { return now++; }));
    EXPECT_EQ(run.faceCount(), 3);
    EXPECT_EQ(run.computedCosts(), 1 + 1 + 2 + 2 + 3);
}

// Stepped through a clock that moves one tick a reading, a few readings a
// step, the run gives the path and total of one go. Between two readings
// the forward pass computes at most one line of costs and one batch of
// distances; the back-track recomputes at most one face (two lines, two
// batches). So a step ends within that much work of its deadline.
TEST_F(DtwTest, SteppedRunEqualsOneGoWithBoundedWorkBetweenReadings) {
    std::mt19937 rng(21);
    const int64_t w = 200, T = FeatureColumns::tileWidth;
    const Columns x = randomColumns(rng, 700, 4, false);
    Columns y;
    for (int64_t j = 0; j < 800; ++j) y.push_back(x[size_t(j * 7 / 8)]);
    const auto xs = std::make_shared<FeatureColumns>(4, x), ys = std::make_shared<FeatureColumns>(4, y);
    // Few steps kept at the lines' ends: the back-track replays stretches.
    CostMatrix once(xs, ys, w, 1.4f, tempFolder, 64, 16);
    const FinishedRun whole = runToEnd(once);

    CostMatrix run(xs, ys, w, 1.4f, tempFolder, 64, 16);
    struct Work {
        int64_t costs, distances;
    };
    auto work = [&] { return Work{run.computedCosts() + run.recomputedCosts(), run.batchDistances()}; };
    Work last = work(), forward{0, 0}, backward{0, 0};
    int64_t now = 0, steps = 0;
    const foundation::ClockFn clock = [&] {
        const Work at = work();
        Work &most = run.backtracking() ? backward : forward;
        most.costs = std::max(most.costs, at.costs - last.costs);
        most.distances = std::max(most.distances, at.distances - last.distances);
        last = at;
        return now++;
    };
    std::optional<FinishedRun> r;
    while (!(r = run.advance(now + 3, clock))) ++steps;
    EXPECT_EQ(std::bit_cast<uint32_t>(r->totalCost), std::bit_cast<uint32_t>(whole.totalCost));
    EXPECT_EQ(r->path, whole.path);
    EXPECT_GT(steps, 500);
    EXPECT_GT(run.recomputedFaces(), 0);
    // A batch: up to batchLines lines over the line asked (at most W + 1
    // cells) and `reach` beyond, rounded out to whole tiles.
    const int64_t batch = FeatureColumns::batchLines * (w + 1 + LineDistances::reach + 2 * T);
    EXPECT_LE(forward.costs, w + 1);
    EXPECT_LE(forward.distances, batch);
    EXPECT_LE(backward.costs, 2 * (w + 1));
    EXPECT_LE(backward.distances, 2 * batch);
    EXPECT_GT(forward.distances, 0);
    EXPECT_EQ(filesLeft(), 0);
}

TEST_F(DtwTest, EmptySequencesFinishAtOnceWithAnEmptyPath) {
    CostMatrix run = make({}, {{1.0}}, 10);
    const FinishedRun r = runToEnd(run);
    EXPECT_TRUE(r.path.empty());
    EXPECT_EQ(filesLeft(), 0);
}

TEST_F(DtwTest, UnequalColumnLengthsCompareTheShorterLength) {
    CostMatrix run(std::make_shared<FeatureColumns>(3, Columns{{1.0, 1.0, 100.0}}),
                   std::make_shared<FeatureColumns>(2, Columns{{0.0, 3.0}}), 4, 1.0f, storage::TempFolder(dir));
    EXPECT_EQ(runToEnd(run).totalCost, 3.0f);
}

TEST_F(DtwTest, LogsTheCostMatrixTotalsUnderDtw) {
    std::mt19937 rng(1);
    const Columns x = randomColumns(rng, 10, 3, false);
    testsupport::expectLog(
        "dtw",
        [&] {
            CostMatrix run = make(x, x, 4);
            runToEnd(run);
        },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"[dtw] With search width 4:", "[dtw] Feature vector lengths 10 and 10",
                                              "faces:\n[\n target = (9,9) row = ",
                                              "[dtw] Cost matrix has 10 faces with total of "});
        });
}

// A file-size limit in a child process makes the stores' writes fail: the
// checkpoints' with every face kept, the line ends' with one checkpoint.
TEST_F(DtwTest, AFailingWriteRaisesAStoreFailureAndLeavesNoFile) {
    std::mt19937 rng(8);
    const Columns x = randomColumns(rng, 3000, 4, false);
    const Columns y = randomColumns(rng, 3000, 4, false);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int64_t spacing : {1, 100000}) {
        EXPECT_EXIT(
            {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit;
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = 64 * 1024;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                // Either store outgrows the limit long before the end.
                CostMatrix run(std::make_shared<FeatureColumns>(4, x), std::make_shared<FeatureColumns>(4, y), 400,
                               1.0f, tempFolder, spacing);
                try {
                    runToEnd(run);
                } catch (const CostStoreFailure &e) {
                    const bool released = !run.holdsStore();
                    _exit(released && filesLeft() == 0 && e.message().find("SysErr: File too large [fbig]") != std::string::npos ? 0 : 2);
                }
                _exit(1);
            },
            ::testing::ExitedWithCode(0), "")
            << "spacing " << spacing;
    }
}

}  // namespace
