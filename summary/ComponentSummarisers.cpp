#include "summary/ComponentSummarisers.h"

#include <algorithm>
#include <functional>
#include <optional>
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
// Makes one column from a group of two or more columns.
using GroupFn = std::function<Column(const std::vector<Column> &group)>;

std::vector<Column> columnsOf(const ComponentMatrix &m) {
    std::vector<Column> out;
    for (const auto &s : ComponentMatrix::disassemble(m, StorageOrder::ColumnMajor)) {
        Column c;
        c.reserve(static_cast<size_t>(s.size()));
        for (int64_t i = 0; i < s.size(); ++i) c.push_back(s[i]);
        out.push_back(std::move(c));
    }
    return out;
}

// `fixedHeight`: the height of every output column when the summariser has
// one (binning), else 0. A one-column group of another height is summarised
// like any group so that the result stays one matrix.
ComponentMatrix summarise(std::string_view who, int64_t k, const ComponentMatrix &input, const GroupFn &group,
                          size_t fixedHeight = 0) {
    if (k < 1) throw foundation::SubscriptFailure();
    if (k == 1) return input;
    ComponentMatrix m = input;
    if (m.order == StorageOrder::RowMajor) {
        Log::warning(LogCategory::Component, "%1: passed a row-major matrix, this will be much slower to deal with",
                     [&] { return foundation::LogArgs{std::string(who)}; });
        m = ComponentMatrix::inOrder(m, StorageOrder::ColumnMajor);
    }
    if (m.columns() == 0) return m;
    std::vector<Column> columns = columnsOf(m);
    std::vector<Column> out;
    for (size_t start = 0; start < columns.size(); start += static_cast<size_t>(k)) {
        size_t end = std::min(columns.size(), start + static_cast<size_t>(k));
        if (end - start == 1 && (fixedHeight == 0 || columns[start].size() == fixedHeight)) {
            out.push_back(std::move(columns[start]));
            continue;
        }
        std::vector<Column> g(std::make_move_iterator(columns.begin() + static_cast<ptrdiff_t>(start)),
                              std::make_move_iterator(columns.begin() + static_cast<ptrdiff_t>(end)));
        out.push_back(group(g));
    }
    return ComponentMatrix::fromVectorList(std::move(out), StorageOrder::ColumnMajor);
}

int64_t binOf(double value) {
    constexpr int64_t bins = ComponentBinningWithoutTimeSummaryTowerFn::binCount;
    int64_t b = foundation::Real::toInt64(value * double(bins), foundation::Rounding::Floor);
    return std::clamp<int64_t>(b, 0, bins - 1);
}

}  // namespace

namespace ComponentSummaryTowerFn {

ComponentMatrix summariser(int64_t k, const ComponentMatrix &m, double rate) {
    // Worked out lazily: a call that merges nothing needs no limit.
    std::optional<int64_t> limit;
    return summarise("ComponentSummaryTowerFn.summariser", k, m, [&](const std::vector<Column> &group) {
        if (!limit) limit = foundation::RealTime::fromSeconds(0.2 / rate).ticks();
        std::vector<ComponentSet> sets;
        sets.reserve(group.size());
        for (const Column &c : group) sets.push_back(ComponentSet{ComponentOrder::ByWeight, c});
        int64_t height = static_cast<int64_t>(group.front().size());
        return combine(sets, height, MergeRule::heavier(*limit)).components;
    });
}

}  // namespace ComponentSummaryTowerFn

namespace ComponentBinningWithoutTimeSummaryTowerFn {

ComponentMatrix summariser(int64_t k, const ComponentMatrix &m, double) {
    return summarise("ComponentBinningWithoutTimeSummaryTowerFn.summariser", k, m,
                     [](const std::vector<Column> &group) {
                         std::vector<double> total(binCount, 0.0);
                         Column strongest(binCount, ComponentSummary{});
                         for (const Column &column : group) {
                             for (const ComponentSummary &c : column) {
                                 size_t b = static_cast<size_t>(binOf(c.value));
                                 total[b] += c.weight;
                                 if (strongest[b].weight < c.weight) strongest[b] = c;
                             }
                         }
                         Column out(binCount);
                         for (size_t b = 0; b < out.size(); ++b) {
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
