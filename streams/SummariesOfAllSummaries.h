// The level builder of the summary towers: from a level of span S (base
// columns per column) and a requested span R it makes the next level, of
// N = R div S columns of the level below per column and span N * S, of the
// kind `levelKind` picks for the tower's columnar flag and bound:
//
//   columnar, span below the bound      column level in a file
//   columnar, otherwise                 column level in memory
//   not columnar, span below the bound  stored level in a file
//   not columnar, otherwise             stored level in memory
//
// (no bound: every level in memory). Stored levels take their batch sizes
// from the duration hint at the level's rate (`LinearRandomAccess::sizing`):
// lower bound and step the smallest increment, upper bound the largest. A
// level's rate is the level below's divided by N, its height and start time
// the level below's, its duration hint the level below's (the same stretch
// of time). Making a level reads nothing. Each call logs, under the recipe's
// category ("summarytower"), one INFO line:
//   "summariesOfAllSummaries[<name>]: source span 4, summaries per summary 2,
//    resulting span 8, duration hint *none*, summary duration hint *none*".
//
//   LevelRecipe<double> r{.name = "3/wave-max", .bound = 4096,
//                         .summariserFor = [](double) { return columnSummariser(SummaryKind::Maximum); },
//                         .placeholder = -INFINITY, .tempDir = dir};
//   SummaryLevel l32 = summariesOfAllSummaries(SummaryLevel{1, audioSource, hint}, 32, r);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Log.h"
#include "foundation/RealTime.h"
#include "storage/TempBackingFile.h"
#include "streams/LevelKind.h"
#include "streams/LinearRandomAccess.h"
#include "streams/StoredLevel.h"
#include "streams/SummaryLevels.h"

namespace streams {

// A level: its span and the source it is read through.
template <class T>
struct BasicSummaryLevel {
    int64_t span = 0;
    SourceOf<T> source;
    std::optional<RealTime> durationHint;
};
using SummaryLevel = BasicSummaryLevel<double>;

// What a tower's levels have in common: one recipe per tower.
template <class T>
struct LevelRecipe {
    std::string name;  // the tower's name in the log line
    bool columnar = false;
    // Levels of a resulting span below it go to files; none: all in memory.
    std::optional<int64_t> bound = std::nullopt;
    // The summariser of a level of the given column rate.
    std::function<GroupSummariser<MatrixOf<T>>(double levelRate)> summariserFor;
    // The value of a column level's placeholder column.
    T placeholder = T{};
    // The folder of the levels in files; the levels in memory hand their
    // columns to its released list when they end (TempFolder::released).
    storage::TempBackingFileFn::Dir tempDir;
    // The clock the reads compare their deadlines with: always given (a read
    // under a deadline would call an empty one).
    foundation::ClockFn clock;
    foundation::LogCategory category = foundation::LogCategory::SummaryTower;
    // Numbers the tower's column levels in their log lines, from 0.
    std::shared_ptr<int64_t> levelCounter = std::make_shared<int64_t>(0);
};

namespace leveldetail {
void logLevel(foundation::LogCategory category, const std::string &name, int64_t sourceSpan, const LevelShape &shape,
              const std::optional<RealTime> &hint);
// The counter's value, then the counter advanced (Overflow at the largest).
int64_t takeLevelNumber(int64_t &counter);
}  // namespace leveldetail

template <class T>
BasicSummaryLevel<T> summariesOfAllSummaries(const BasicSummaryLevel<T> &below, int64_t requestedSpan,
                                             const LevelRecipe<T> &recipe) {
    LevelShape shape = levelShape(below.span, requestedSpan);
    leveldetail::logLevel(recipe.category, recipe.name, below.span, shape, below.durationHint);
    double rate = below.source.rate / double(shape.N);
    GroupSummariser<MatrixOf<T>> summariser = recipe.summariserFor(rate);
    LevelKind kind = levelKind(recipe.columnar, shape.span, recipe.bound);
    if (kind == LevelKind::ColumnsInFile || kind == LevelKind::ColumnsInMemory) {
        ColumnLevelSpec<T> spec{leveldetail::takeLevelNumber(*recipe.levelCounter), shape.N, summariser,
                                recipe.placeholder, std::nullopt, recipe.clock, recipe.tempDir.released};
        ColumnLevel<T> level = kind == LevelKind::ColumnsInFile
                                   ? makeFileColumnLevel<T>(spec, below.source, recipe.tempDir)
                                   : makeMemoryColumnLevel<T>(spec, below.source);
        return {shape.span, level.source, below.durationHint};
    }
    LinearRandomAccess::Sizing sizes = LinearRandomAccess::sizing(rate, below.durationHint);
    StoredLevelSpec<T> spec{shape.N,     sizes.plausibleMinIncrement, sizes.plausibleMaxIncrement,
                            sizes.plausibleMinIncrement, summariser, std::nullopt, recipe.clock};
    int64_t height = below.source.height;
    auto store = kind == LevelKind::StoredInFile ? fileLevelStore<T>(height, recipe.tempDir)
                                                 : memoryLevelStore<T>(height);
    auto level = std::make_shared<StoredSummaryLevel<T, SourceOf<T>>>(spec, below.source, std::move(store));
    return {shape.span, sourceOf<T>(level, below.source.startTime), below.durationHint};
}

}  // namespace streams
