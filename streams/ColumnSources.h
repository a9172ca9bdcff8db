// Column sources over analysis block streams: the magnitude spectra of a
// region's audio, the 4096-point spectra of the pitch-track background and
// the melodic-range spectrogram, the stereogram columns and the aligner's
// feature columns. Each is the columnar engine over any block stream of its
// element type; the stream's first block is column 0, so a source starts at
// its stream's start time and completes when its stream ends.
//
//   auto spectra = makeFileColumnSource<double>({.id = 2, .height = 513, .rate = 43.07}, std::move(stream), dir);
//   ReadResult r = read(spectra.source, 0, RenderMode::withBudget(ms), 64);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "streams/BlockStream.h"
#include "streams/Columns.h"
#include "streams/FileColumns.h"
#include "streams/RandomAccess.h"

namespace streams {

template <class T>
struct ColumnSourceSpec {
    int64_t id = 0;      // the source's number in its log lines
    int64_t height = 0;  // values per column; a column of another height is refused
    double rate = 0.0;   // columns per second
    // The column handed out for a slot that can no longer be computed (one
    // below the stream's first column, say); zero elements when absent.
    std::optional<std::vector<T>> placeholder = std::nullopt;
    // The clock the reads compare their deadlines with: always given (a read
    // under a deadline would call an empty one).
    foundation::ClockFn clock;
};

template <class T>
using ColumnSourceOf = ColumnInstance<T>;

// A source keeping its columns in a new column store in the temporary
// directory (reals as 32-bit floats, components packed); every column of a
// block is stored, a row-major block of one row being one column.
template <class T>
ColumnSourceOf<T> makeFileColumnSource(const ColumnSourceSpec<T> &spec,
                                       std::unique_ptr<BasicBlockStream<MatrixOf<T>>> stream,
                                       const storage::TempBackingFileFn::Dir &tempDir) {
    BasicColumnsSpec<T> cs;
    cs.id = spec.id;
    cs.height = spec.height;
    cs.perBlock = ColumnsPerBlock::All;
    cs.placeholder = spec.placeholder.value_or(std::vector<T>(size_t(spec.height), T{}));
    cs.clock = spec.clock;
    RealTime start = stream->startTime();
    auto instance = std::make_shared<ColumnarOf<T>>(columnParamsOf<T>(cs), std::move(stream),
                                                    fileColumnsOf<T>(spec.height, tempDir));
    return ColumnSourceOf<T>{instance, sourceOf<T>(instance, start, spec.rate, spec.height)};
}

// The RandomAccess record of a real-valued source, for pipeline slots.
inline RandomAccess randomAccessOf(const ColumnSource &s) {
    return RandomAccess{s.startTime, s.rate, s.height, s.read};
}

// The stereogram columns: 81 components a column, packed in their file.
inline constexpr int64_t stereogramHeight = 81;
ColumnSourceOf<ComponentSummary> makeStereogramColumns(int64_t id, double rate,
                                                       std::unique_ptr<BasicBlockStream<ComponentMatrix>> stream,
                                                       const storage::TempBackingFileFn::Dir &tempDir,
                                                       const foundation::ClockFn &clock);

// The aligner's feature columns: kept in memory as 32-bit floats, of
// whatever length the stream yields, with no placeholder (serving stops at
// the first slot without a column). Read from a start with an optional time
// budget and an optional count.
class FeatureColumns {
public:
    struct Read {
        RealMatrix columns;  // one column per returned index, in index order
        int64_t count = 0;
        bool complete = true;  // every requested column, or the stream has ended
    };

    FeatureColumns(int64_t id, std::unique_ptr<BlockStream> stream, const foundation::ClockFn &clock);

    // From start (a negative start counts from 0, shortening a count), up to
    // count columns or, with no count, as many as the budget allows (all the
    // stream has without a budget). A budget of 0 computes nothing.
    Read read(int64_t start, std::optional<int64_t> budget, std::optional<int64_t> count);

    const std::shared_ptr<RealColumnar> &instance() const { return instance_; }

private:
    std::shared_ptr<RealColumnar> instance_;
};

}  // namespace streams
