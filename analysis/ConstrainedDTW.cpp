#include "analysis/ConstrainedDTW.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/StringInterpolate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

using foundation::Format::integer;
namespace Log = foundation::Log;
using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

void checkOrdered(float v) {
    if (std::isnan(v)) throw foundation::UnorderedFailure();
}

float minimumOf(const std::vector<float> &v) {
    float m = infinity;
    bool unordered = false;
    for (float c : v) {
        unordered |= std::isnan(c);
        m = std::min(m, c);
    }
    if (unordered) throw foundation::UnorderedFailure();
    return m;
}

[[noreturn]] void inconsistent() { throw foundation::Fail("Internal inconsistency in ConstrainedDTWFn"); }

std::string cell(int64_t x, int64_t y) { return "(" + integer(x) + "," + integer(y) + ")"; }

}  // namespace

CostStoreOwner::~CostStoreOwner() { storage::TempBackingFileFn::close(*container_); }

CostMatrix::CostMatrix(FeatureColumns x, FeatureColumns y, int64_t searchWidthHops, float diagonalWeight,
                       const storage::TempBackingFileFn::Dir &tempDir)
    : x_(std::move(x)), y_(std::move(y)), n_(x_.count()), m_(y_.count()), k_(std::min(x_.height(), y_.height())),
      w_(searchWidthHops), diagonal_(diagonalWeight) {
    if (w_ < 2) throw foundation::Fail("ConstrainedDTWFn: a search width of " + integer(w_) + " hops is too narrow");
    if (n_ == 0 || m_ == 0) return;
    float d00 = 0.0f;
    {
        DistanceRounding nearest;
        y_.distancesTo(x_.column(0).data(), k_, 0, 1, &d00);
    }
    storage::CostVector base;
    try {
        store_ = std::make_shared<CostStoreOwner>(storage::FileBackedDTWCostVectorFn::newContainer(tempDir));
        base = storage::FileBackedDTWCostVectorFn::fromVector(store_->container(), std::vector<float>{d00});
    } catch (const foundation::Fail &e) {
        store_.reset();
        throw CostStoreFailure(e.message());
    }
    LivePart first;
    first.values = {d00};
    first.origin = LivePart::Origin::Stored;
    first.stored = StoredPart{0, base.start(), base.length(), 0, 0, 0};
    live_ = LiveFace{0, 0, first, first};
    computed_ = 1;
    written_ = 1;
    longestPart_ = 1;
}

std::optional<FinishedRun> CostMatrix::advance(int64_t deadline, const streams::ClockFn &clock) {
    if (!live_) return FinishedRun{};
    try {
        for (;;) {
            if (clock() >= deadline) return std::nullopt;
            if (live_->x + 1 >= n_ && live_->y + 1 >= m_) return finish();
            step();
        }
    } catch (const CostStoreFailure &) {
        release();
        throw;
    }
}

void CostMatrix::step() {
    const LiveFace &f = *live_;
    if (f.x + 1 >= n_) return addFace(advancedY(f));
    if (f.y + 1 >= m_) return addFace(advancedX(f));
    if (static_cast<int64_t>(f.row.values.size()) + 1 < w_) return addFace(advancedDiagonally(f));
    const float minRow = minimumOf(f.row.values);
    const float minColumn = minimumOf(f.column.values);
    if (minRow < minColumn) return addFace(advancedY(f));
    if (minColumn < minRow) return addFace(advancedX(f));
    addFace(advancedDiagonally(f));
}

CostMatrix::LiveFace CostMatrix::advancedDiagonally(const LiveFace &f) {
    LiveFace half = advancedX(f);
    LiveFace g = advancedY(half, true);
    recycle(half);
    return g;
}

std::vector<float> CostMatrix::spareVector() {
    if (spare_.empty()) return {};
    std::vector<float> v = std::move(spare_.back());
    spare_.pop_back();
    v.clear();
    return v;
}

void CostMatrix::recycle(LiveFace &f) {
    for (std::vector<float> *v : {&f.row.values, &f.column.values})
        if (spare_.size() < maxSpare) spare_.push_back(std::move(*v));
}

CostMatrix::LivePart CostMatrix::newLine(const LivePart &prev, bool newColumn, int64_t fixedIndex) {
    const std::vector<float> &p = prev.values;
    const auto L = static_cast<int64_t>(p.size());
    const int64_t start = L < w_ ? 0 : w_ - L + 1;
    const int64_t count = L - start;
    const float *d = nullptr;
    {
        DistanceRounding nearest;
        d = newColumn ? columns_.line(y_, x_, k_, fixedIndex, prev.offset + start, count)
                      : rows_.line(x_, y_, k_, fixedIndex, prev.offset + start, count);
    }
    LivePart line;
    line.offset = prev.offset + start;
    line.values = spareVector();
    line.values.reserve(static_cast<size_t>(count));
    line.origin = LivePart::Origin::Fresh;
    line.freshCount = count;
    computed_ += count;
    // A NaN anywhere fails the line once it is made (min would hide it).
    // Costs are sums of distances, never negative zeros, so the order in
    // which the three candidates meet does not change the bits; the one from
    // the cell before comes last, keeping the chain from cell to cell short.
    bool unordered = false;
    const float d0 = d[0];
    float cur = p[static_cast<size_t>(start)] + d0;
    unordered |= std::isnan(cur);
    if (start > 0) {
        const float before = p[static_cast<size_t>(start - 1)];
        const float diagonal = before + diagonal_ * d0, vertical = before + d0;
        unordered |= std::isnan(diagonal) | std::isnan(vertical);
        cur = std::min(std::min(cur, diagonal), vertical);
    }
    line.values.push_back(cur);
    for (int64_t j = start + 1; j < L; ++j) {
        const float dj = d[j - start];
        const float here = p[static_cast<size_t>(j)] + dj;
        const float diagonal = p[static_cast<size_t>(j - 1)] + diagonal_ * dj;
        const float vertical = cur + dj;
        unordered |= std::isnan(here) | std::isnan(diagonal) | std::isnan(vertical);
        cur = std::min(std::min(here, diagonal), vertical);
        line.values.push_back(cur);
    }
    if (unordered) throw foundation::UnorderedFailure();
    return line;
}

// prev's cells from `drop` on, followed by `corner`.
std::vector<float> CostMatrix::extended(const std::vector<float> &prev, int64_t drop, float corner) {
    std::vector<float> v = spareVector();
    v.reserve(prev.size() - static_cast<size_t>(drop) + 1);
    v.assign(prev.begin() + drop, prev.end());
    v.push_back(corner);
    return v;
}

CostMatrix::LiveFace CostMatrix::advancedX(const LiveFace &f) {
    LiveFace g;
    g.x = f.x + 1;
    g.y = f.y;
    g.column = newLine(f.column, true, g.x);
    const int64_t drop = std::max<int64_t>(0, static_cast<int64_t>(f.row.values.size()) - w_);
    g.row.offset = f.row.offset + drop;
    g.row.values = extended(f.row.values, drop, g.column.values.back());
    g.row.origin = LivePart::Origin::ExtendsRow;
    g.row.drop = drop;
    return g;
}

CostMatrix::LiveFace CostMatrix::advancedY(const LiveFace &f, bool afterX) {
    LiveFace g;
    g.x = f.x;
    g.y = f.y + 1;
    g.row = newLine(f.row, false, g.y);
    const int64_t drop = std::max<int64_t>(0, static_cast<int64_t>(f.column.values.size()) - w_);
    g.column.offset = f.column.offset + drop;
    g.column.values = extended(f.column.values, drop, g.row.values.back());
    if (afterX) {
        // The diagonal step extends the column it has just computed, which
        // was never stored: its kept cells are written, the corner goes to
        // the log.
        g.column.origin = LivePart::Origin::Fresh;
        g.column.freshCount = static_cast<int64_t>(g.column.values.size()) - 1;
    } else {
        g.column.origin = LivePart::Origin::ExtendsColumn;
        g.column.drop = drop;
    }
    return g;
}

void CostMatrix::addFace(LiveFace next) {
    const LiveFace &old = *live_;
    checkConsistent(old);
    const Face *older = faces_.empty() ? nullptr : &faces_.back();
    // The part that extends an older one first: its run must end at the end
    // of the log, so nothing may be appended before it.
    const bool rowFirst = old.row.origin == LivePart::Origin::ExtendsRow;
    Face retired{old.x, old.y, {}, {}};
    if (rowFirst) {
        retired.row = record(old.row, older);
        retired.column = record(old.column, older);
    } else {
        retired.column = record(old.column, older);
        retired.row = record(old.row, older);
    }
    faces_.push_back(retired);
    longestPart_ = std::max({longestPart_, static_cast<int64_t>(next.row.values.size()),
                             static_cast<int64_t>(next.column.values.size())});
    recycle(*live_);
    live_ = std::move(next);
}

StoredPart CostMatrix::record(const LivePart &p, const Face *older) {
    using Origin = LivePart::Origin;
    StoredPart s;
    if (p.origin == Origin::Stored) return p.stored;
    if (p.origin == Origin::Fresh) {
        storage::CostVector base;
        try {
            base = storage::FileBackedDTWCostVectorFn::fromVector(
                store_->container(), std::span<const float>(p.values.data(), static_cast<size_t>(p.freshCount)));
        } catch (const foundation::Fail &e) {
            throw CostStoreFailure(e.message());
        }
        written_ += base.length();
        s = StoredPart{p.offset, base.start(), base.length(), 0, static_cast<int64_t>(cornerLog_.size()), 0};
        for (size_t i = static_cast<size_t>(p.freshCount); i < p.values.size(); ++i) appendCorner(s, p.values[i]);
    } else {
        if (!older) throw foundation::Fail("Internal error: an extended part without the part it extends");
        s = p.origin == Origin::ExtendsRow ? older->row : older->column;
        const int64_t inBase = s.baseLength - s.skip;
        if (p.drop <= inBase) {
            s.skip += p.drop;
        } else {
            s.skip = s.baseLength;
            s.logFrom += p.drop - inBase;
            s.logCount -= p.drop - inBase;
        }
        s.offset = p.offset;
        appendCorner(s, p.values.back());
    }
    if (s.length() != static_cast<int64_t>(p.values.size()))
        throw foundation::Fail("Internal error: a recorded part's length differs from its cells");
    return s;
}

void CostMatrix::appendCorner(StoredPart &p, float v) {
    const auto end = static_cast<int64_t>(cornerLog_.size());
    if (p.logCount == 0) {
        p.logFrom = end;
    } else if (p.logFrom + p.logCount != end) {
        throw foundation::Fail("Internal error: a part's corner run does not end at the end of the corner log");
    }
    cornerLog_.push_back(v);
    ++p.logCount;
}

void CostMatrix::checkConsistent(const LiveFace &f) const {
    const int64_t rowEnd = f.row.offset + static_cast<int64_t>(f.row.values.size()) - 1;
    const int64_t columnEnd = f.column.offset + static_cast<int64_t>(f.column.values.size()) - 1;
    if (rowEnd != f.x) {
        Log::messageByLevel(LogLevel::Error, LogCategory::Dtw,
                            "ConstrainedDTWFn.checkConsistent: target x is not equal to row offset + length - 1 "
                            "(%1 vs %2)",
                            [&] { return LogArgs{integer(f.x), integer(rowEnd)}; });
        inconsistent();
    }
    if (columnEnd != f.y) {
        Log::messageByLevel(LogLevel::Error, LogCategory::Dtw,
                            "ConstrainedDTWFn.checkConsistent: target y is not equal to column offset + length - 1 "
                            "(%1 vs %2)",
                            [&] { return LogArgs{integer(f.y), integer(columnEnd)}; });
        inconsistent();
    }
}

float CostMatrix::partElement(int64_t face, bool row, int64_t index) const {
    if (face == static_cast<int64_t>(faces_.size())) {
        const std::vector<float> &v = row ? live_->row.values : live_->column.values;
        return index < 0 || index >= static_cast<int64_t>(v.size()) ? infinity : v[static_cast<size_t>(index)];
    }
    const StoredPart &p = row ? faces_[static_cast<size_t>(face)].row : faces_[static_cast<size_t>(face)].column;
    if (index < 0 || index >= p.length()) return infinity;
    const int64_t inBase = p.baseLength - p.skip;
    if (index >= inBase) return cornerLog_[static_cast<size_t>(p.logFrom + index - inBase)];
    try {
        return storage::BackedVectorFn::sub(
            storage::CostVector::backed(p.baseLength, p.baseStart, store_->container()), p.skip + index);
    } catch (const foundation::ClosedStreamFailure &) {
        throw CostStoreFailure("Cost store read failed");
    }
}

int64_t CostMatrix::peelBackTo(int64_t from, int64_t x, int64_t y) const {
    for (int64_t i = from; i >= 0; --i) {
        const bool isLive = i == static_cast<int64_t>(faces_.size());
        const int64_t tx = isLive ? live_->x : faces_[static_cast<size_t>(i)].x;
        const int64_t ty = isLive ? live_->y : faces_[static_cast<size_t>(i)].y;
        if (tx <= x || ty <= y) return i;
    }
    return -1;
}

float CostMatrix::costAt(int64_t face, int64_t x, int64_t y) const {
    if (face < 0) return 0.0f;
    const bool isLive = face == static_cast<int64_t>(faces_.size());
    const int64_t tx = isLive ? live_->x : faces_[static_cast<size_t>(face)].x;
    const int64_t ty = isLive ? live_->y : faces_[static_cast<size_t>(face)].y;
    const int64_t columnOffset = isLive ? live_->column.offset : faces_[static_cast<size_t>(face)].column.offset;
    const int64_t rowOffset = isLive ? live_->row.offset : faces_[static_cast<size_t>(face)].row.offset;
    if (tx == x) return partElement(face, false, y - columnOffset);
    if (ty == y) return partElement(face, true, x - rowOffset);
    Log::messageByLevel(LogLevel::Error, LogCategory::Dtw,
                        "findCost: peelBackTo returned cost matrix which does not align with x %1 or y %2: %3",
                        [&] { return LogArgs{integer(x), integer(y), facesText(face)}; });
    inconsistent();
}

float CostMatrix::findCost(int64_t x, int64_t y) const {
    if (!live_) return 0.0f;
    const auto newest = static_cast<int64_t>(faces_.size());
    return costAt(peelBackTo(newest, x, y), x, y);
}

FinishedRun CostMatrix::finish() {
    if (Log::dtwEnabled()) {
        Log::info(LogCategory::Dtw, "With search width %1:", [&] { return LogArgs{integer(w_)}; });
        Log::info(LogCategory::Dtw, "Feature vector lengths %1 and %2",
                  [&] { return LogArgs{integer(n_), integer(m_)}; });
        Log::info(LogCategory::Dtw, "%1", [&] { return LogArgs{facesText(static_cast<int64_t>(faces_.size()))}; });
    }
    logTotals();
    FinishedRun run{live_->row.values.back(), backtrack()};
    release();
    return run;
}

void CostMatrix::logTotals() const {
    if (!Log::dtwEnabled()) return;
    int64_t total = static_cast<int64_t>(live_->row.values.size() + live_->column.values.size());
    for (const Face &f : faces_) total += f.row.length() + f.column.length();
    const int64_t faces = faceCount();
    Log::info(LogCategory::Dtw, "Cost matrix has %1 faces with total of %2 costs (mean %3 /face)", [&] {
        return LogArgs{integer(faces), integer(total),
                       foundation::Format::real(static_cast<double>(total) / static_cast<double>(faces))};
    });
    Log::info(LogCategory::Dtw, "Distances of %1 lines computed in %2 batches",
              [&] { return LogArgs{integer(distanceLines()), integer(distanceBatches())}; });
}

std::vector<int64_t> CostMatrix::backtrack() const {
    std::vector<int64_t> reversed;
    int64_t x = n_ - 1, y = m_ - 1;
    int64_t pos = static_cast<int64_t>(faces_.size());
    for (;;) {
        const float left = costAt(peelBackTo(pos, x - 1, y), x - 1, y);
        const float down = costAt(peelBackTo(pos, x, y - 1), x, y - 1);
        const float diagonal = costAt(peelBackTo(pos, x - 1, y - 1), x - 1, y - 1);
        checkOrdered(left);
        checkOrdered(diagonal);
        checkOrdered(down);
        int64_t nx = x - 1, ny = y - 1;
        float best = diagonal;
        if (left < diagonal) {
            ny = y;
            best = left;
        }
        if (down < best) {
            nx = x;
            ny = y - 1;
        }
        if (ny < y) reversed.push_back(x);
        const int64_t next = peelBackTo(pos, nx, ny);
        if (next < 0) break;
        pos = next;
        x = nx;
        y = ny;
    }
    return {reversed.rbegin(), reversed.rend()};
}

std::string CostMatrix::faceText(int64_t i) const {
    const bool isLive = i == static_cast<int64_t>(faces_.size());
    int64_t x, y, rowOffset, columnOffset;
    if (isLive) {
        x = live_->x, y = live_->y, rowOffset = live_->row.offset, columnOffset = live_->column.offset;
    } else {
        const Face &f = faces_[static_cast<size_t>(i)];
        x = f.x, y = f.y, rowOffset = f.row.offset, columnOffset = f.column.offset;
    }
    return foundation::StringInterpolate::interpolate(
        "target = %1 row = %2 -> %3 column = %4 -> %5",
        {cell(x, y), cell(rowOffset, y), cell(x, y), cell(x, columnOffset), cell(x, y)});
}

std::string CostMatrix::facesText(int64_t from) const {
    std::string joined = "[\n ";
    for (int64_t i = from; i >= 0; --i) {
        if (i != from) joined += ",\n ";
        joined += faceText(i);
    }
    joined += "\n]";
    return integer(from + 1) + " faces:\n" + joined;
}

}  // namespace analysis
