/*
 * Builds each column of a coarser component matrix from a group of k consecutive columns.
 * summarise is the shared frame: it converts row-major input, cuts the columns into groups and
 * passes each group, as windows on the input, to a GroupFn that makes the new column. One GroupFn
 * merges a group's components through combine under the heavier rule, with a position limit taken
 * from the rate. The other sorts every component into binCount value bins, whatever its position.
 */
#include "summary/ComponentSummarisers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "foundation/Real.h"
#include "foundation/RealTime.h"
#include "summary/ComponentSet.h"

namespace summary {

using foundation::ComponentSummary;
using foundation::LogCategory;
using foundation::StorageOrder;
namespace Log = foundation::Log;

namespace {

using Column = std::vector<ComponentSummary>;
using Slice = foundation::ElementSlice<ComponentSummary>;
// Makes one column from a group of two or more columns (windows on the
// input's vectors, read where they are).
using GroupFn = std::function<Column(std::span<const Slice> group)>;

// `fixedHeight`: the height of every output column when the summariser has
// one (binning), else 0. A one-column group of another height is summarised
// like any group so that the result stays one matrix.
ComponentMatrix summarise(std::string_view who, int64_t k, const ComponentMatrix &input, const GroupFn &group,
                          size_t fixedHeight = 0) {
    if (k < 1) throw foundation::SubscriptFailure();
    // k of 1 returns the input as is, even when it is row-major.
    if (k == 1) return input;
    ComponentMatrix m = input;
    if (m.order == StorageOrder::RowMajor) {
        Log::warning(LogCategory::Component, "%1: passed a row-major matrix, this will be much slower to deal with",
                     [&] { return foundation::LogArgs{std::string(who)}; });
        m = ComponentMatrix::inOrder(m, StorageOrder::ColumnMajor);
    }
    if (m.columns() == 0) return m;
    const std::vector<Slice> columns = ComponentMatrix::disassemble(m, StorageOrder::ColumnMajor);
    std::vector<ComponentMatrix::Vec> out;
    // One output column per group, i.e. ceil(columns / k). For example, 7 columns with k 3 give
    // groups [0,3), [3,6) and [6,7).
    out.reserve((columns.size() + static_cast<size_t>(k) - 1) / static_cast<size_t>(k));
    for (size_t start = 0; start < columns.size(); start += static_cast<size_t>(k)) {
        size_t end = std::min(columns.size(), start + static_cast<size_t>(k));
        // A lone column is copied through unless a fixed height is set and differs. A binned
        // one-column group of height binCount is therefore passed on unchanged, not rebinned.
        if (end - start == 1 && (fixedHeight == 0 || static_cast<size_t>(columns[start].size()) == fixedHeight)) {
            out.push_back(columns[start].toVector());
            continue;
        }
        out.push_back(foundation::share(group(std::span<const Slice>(columns).subspan(start, end - start))));
    }
    return ComponentMatrix::fromVectorList(out, StorageOrder::ColumnMajor);
}

int64_t binOf(double value) {
    constexpr int64_t bins = ComponentBinningWithoutTimeSummaryTowerFn::binCount;
    // Values within 0 .. 1 need no checks; the rest (NaN included) take the
    // checked conversion.
    const double scaled = std::floor(value * double(bins));
    // For example, 0.5 scales to 40.5 and gives bin 40. A value of 1.0 scales to 81, leaves this
    // path and is clamped to 80, and negative values clamp to 0.
    if (scaled >= 0.0 && scaled <= double(bins - 1)) return static_cast<int64_t>(scaled);
    int64_t b = foundation::Real::toInt64(value * double(bins), foundation::Rounding::Floor);
    return std::clamp<int64_t>(b, 0, bins - 1);
}

}  // namespace

namespace ComponentSummaryTowerFn {

ComponentMatrix summariser(int64_t k, const ComponentMatrix &m, double rate) {
    // Worked out lazily: a call that merges nothing needs no limit.
    std::optional<int64_t> limit;
    return summarise("ComponentSummaryTowerFn.summariser", k, m, [&](std::span<const Slice> group) {
        // The optional is captured by reference, so the limit is computed at the first merged
        // group and reused for the rest.
        if (!limit) limit = foundation::RealTime::fromSeconds(0.2 / rate).ticks();
        std::vector<ComponentSet> sets;
        sets.reserve(group.size());
        for (const Slice &c : group)
            sets.push_back(ComponentSet{ComponentOrder::ByWeight, Column(c.data(), c.data() + c.size())});
        // The output height is the first column's height.
        int64_t height = static_cast<int64_t>(group.front().size());
        return combine(sets, height, MergeRule::heavier(*limit)).components;
    });
}

}  // namespace ComponentSummaryTowerFn

namespace ComponentBinningWithoutTimeSummaryTowerFn {

ComponentMatrix summariser(int64_t k, const ComponentMatrix &m, double) {
    return summarise("ComponentBinningWithoutTimeSummaryTowerFn.summariser", k, m,
                     [](std::span<const Slice> group) {
                         std::array<double, binCount> total{};
                         std::array<ComponentSummary, binCount> strongest{};
                         for (const Slice &column : group) {
                             for (const ComponentSummary &c : std::span(column.data(), size_t(column.size()))) {
                                 size_t b = static_cast<size_t>(binOf(c.value));
                                 total[b] += c.weight;
                                 // The strict comparison keeps the first of equal weights. A
                                 // component replaces the initial entry only when it is heavier
                                 // than that entry.
                                 if (strongest[b].weight < c.weight) strongest[b] = c;
                             }
                         }
                         Column out(binCount);
                         for (size_t b = 0; b < out.size(); ++b) {
                             // A bin whose entry was never replaced is given its centre value. For
                             // example, bin 0 gets 0.5 / 81.
                             out[b] = strongest[b] == ComponentSummary{}
                                          ? ComponentSummary{(double(b) + 0.5) / double(binCount), 0, 0.0}
                                          : ComponentSummary{strongest[b].value, strongest[b].position, total[b]};
                         }
                         return out;
                     },
                     static_cast<size_t>(binCount));
}

}  // namespace ComponentBinningWithoutTimeSummaryTowerFn

}  // namespace summary
