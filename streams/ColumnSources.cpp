/*
 * Builds two column sources. The stereogram columns come from a file-backed store in the temporary
 * directory. The aligner's feature columns are kept in memory as 32-bit floats, and their reads
 * turn an optional budget into a render mode.
 */
#include "streams/ColumnSources.h"

namespace streams {

ColumnSourceOf<ComponentSummary> makeStereogramColumns(int64_t id, double rate,
                                                       std::unique_ptr<BasicBlockStream<ComponentMatrix>> stream,
                                                       const storage::TempBackingFileFn::Dir &tempDir,
                                                       const foundation::ClockFn &clock) {
    ColumnSourceSpec<ComponentSummary> spec;
    spec.id = id;
    // No placeholder is set, so makeFileColumnSource fills one of 81 default components.
    spec.height = stereogramHeight;
    spec.rate = rate;
    spec.clock = clock;
    return makeFileColumnSource<ComponentSummary>(spec, std::move(stream), tempDir);
}

FeatureColumns::FeatureColumns(int64_t id, std::unique_ptr<BlockStream> stream, const foundation::ClockFn &clock) {
    ColumnsSpec spec;
    spec.id = id;
    // Every column of each block is stored.
    spec.perBlock = ColumnsPerBlock::All;
    spec.precision = ColumnPrecision::Float32;
    spec.clock = clock;
    instance_ = makeInMemoryColumns(spec, std::move(stream));
}

FeatureColumns::Read FeatureColumns::read(int64_t start, std::optional<int64_t> budget, std::optional<int64_t> count) {
    // Without a budget the read is complete and computes all that the request needs.
    RenderMode mode = budget ? RenderMode::withBudget(*budget) : RenderMode::complete();
    ReadResult r = instance_->read(start, mode, count);
    return Read{std::move(r.data), r.count, r.complete};
}

}  // namespace streams
