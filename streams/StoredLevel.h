// Stored summary levels: a level that reads its source forward in batches,
// reduces every batch with its summariser and appends the summary columns to
// a linear store; a read first brings the store forward, as far as its render
// mode allows, and then copies the wanted columns out of it. Towers use it
// over sources that are not columnar (the audio reader, say).
//
// Generic over the element (reals or components), the store (file-backed or
// in memory) and the summariser, which is passed in:
//
//   auto level = StoredSummaryLevel<double, RandomAccess>(
//       {.N = 32, .lowerBound = 16, .upperBound = 1024, .step = 64,
//        .summariser = columnSummariser(SummaryKind::Minimum)},
//       audio, fileLinearStore<double>(audio.height, tempDir));
//
// State: `position` (the next source column to read), `extent` (summary
// columns stored) and `done` (the source has given all it has). `done` is set
// when a batch returns fewer source columns than it asked for; that batch is
// kept. Position and extent move only once a batch is in the store, so a
// failed append (a truncated write, say) leaves the level as it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "storage/FileBackedLinearBacking.h"
#include "storage/LinearBacking.h"
#include "streams/Columns.h"
#include "streams/FileColumns.h"
#include "streams/RandomAccess.h"
#include "streams/RenderMode.h"
#include "streams/SummaryLevels.h"

namespace streams {

// Where a stored level keeps its summary columns: appended at the end, read
// back by ranges.
template <class T>
class LevelStore {
public:
    virtual ~LevelStore() = default;
    // The number of summary columns stored.
    virtual int64_t extent() const = 0;
    // Appends the columns of a block; on failure nothing is appended.
    virtual void append(const MatrixOf<T> &columns) = 0;
    // Columns start .. start + count - 1 (count cut to the columns stored);
    // nothing when start is at or beyond the extent.
    virtual std::optional<MatrixOf<T>> copy(int64_t count, int64_t start) const = 0;
};

// A store in a temporary file: reals as 32-bit floats, components packed
// (value and weight as 32-bit floats, position read back as 0). A range read
// gives one column-major matrix over the values read, without copying them
// again.
template <class T>
class FileLevelStore : public LevelStore<T> {
public:
    using Backing = storage::FileBackedLinearBackingFn<typename InFileColumns<T>::Kind>;

    FileLevelStore(int64_t height, const storage::TempBackingFileFn::Dir &tempDir)
        : height_(height), backing_(std::make_shared<Backing>(tempDir, 0, height)) {}

    const Backing &backing() const { return *backing_; }
    int64_t extent() const override { return backing_->used(); }
    void append(const MatrixOf<T> &columns) override {
        int64_t n = columns.columns();
        if constexpr (std::is_same_v<T, double>) {
            // A flat column-major block (what the column summariser gives) is
            // already the values in column order.
            if (columns.order == StorageOrder::ColumnMajor && columns.rep().is(MatrixOf<T>::Kind::C)) {
                if (n > 0 && columns.rows() != height_) throw foundation::SubscriptFailure();
                backing_->append(std::span<const T>(*columns.rep().vector()), height_, n);
                return;
            }
        }
        std::vector<T> values;
        values.reserve(size_t(foundation::Checked::mul(n, height_)));
        for (const auto &c : MatrixOf<T>::disassemble(columns, StorageOrder::ColumnMajor)) {
            if (c.length != height_) throw foundation::SubscriptFailure();
            values.insert(values.end(), c.data(), c.data() + c.length);
        }
        backing_->append(std::span<const T>(values), height_, n);
    }
    std::optional<MatrixOf<T>> copy(int64_t count, int64_t start) const override {
        std::optional<std::vector<T>> values;
        if constexpr (std::is_same_v<T, double>) values = backing_->copyToReals(count, start);
        else values = backing_->copyToVec(count, start);
        if (!values) return std::nullopt;
        int64_t items = int64_t(values->size()) / std::max<int64_t>(height_, 1);
        return MatrixOf<T>::fromFlat(StorageOrder::ColumnMajor, {items, height_}, foundation::share(std::move(*values)));
    }

private:
    int64_t height_;
    std::shared_ptr<Backing> backing_;
};

// A store in memory, its elements kept as they are (components with their
// positions). A range read gives a row-major matrix, one row per value of a
// column.
template <class T>
class MemoryLevelStore : public LevelStore<T> {
public:
    explicit MemoryLevelStore(int64_t height) : backing_(height) {}

    int64_t extent() const override { return backing_.used(); }
    void append(const MatrixOf<T> &columns) override {
        if (columns.rows() != backing_.rowCount()) throw foundation::SubscriptFailure();
        backing_.append(MatrixOf<T>::disassembleVectors(columns, StorageOrder::RowMajor), columns.columns());
    }
    std::optional<MatrixOf<T>> copy(int64_t count, int64_t start) const override {
        return backing_.copyToVec(count, start);
    }

private:
    storage::BasicLinearBacking<T> backing_;
};

template <class T>
std::unique_ptr<LevelStore<T>> fileLevelStore(int64_t height, const storage::TempBackingFileFn::Dir &tempDir) {
    return std::make_unique<FileLevelStore<T>>(height, tempDir);
}
template <class T>
std::unique_ptr<LevelStore<T>> memoryLevelStore(int64_t height) {
    return std::make_unique<MemoryLevelStore<T>>(height);
}

template <class T>
struct StoredLevelSpec {
    int64_t N = 1;           // source columns per summary column
    int64_t lowerBound = 1;  // fewest summary columns one batch asks for
    int64_t upperBound = 1;  // most summary columns one batch asks for
    int64_t step = 1;        // summary columns added per pass of timed work
    GroupSummariser<MatrixOf<T>> summariser;
    // The height of the summary columns, when it is not the source's.
    std::optional<int64_t> height = std::nullopt;
    // The clock the reads compare their deadlines with: always given (a read
    // under a deadline would call an empty one).
    foundation::ClockFn clock;
};

// Source: a record with `rate`, `height` and `read(start, mode, count)`
// giving a BasicReadResult<MatrixOf<T>> (RandomAccess, ColumnSource,
// ComponentSource).
template <class T, class Source>
class StoredSummaryLevel {
public:
    using Data = MatrixOf<T>;
    using Result = BasicReadResult<Data>;

    // N, lowerBound or step below 1 is refused with the size failure (a step
    // of 0 would let timed work spin without adding a column). Nothing is read.
    StoredSummaryLevel(StoredLevelSpec<T> spec, Source source, std::unique_ptr<LevelStore<T>> store)
        : spec_(std::move(spec)), source_(std::move(source)), store_(std::move(store)),
          height_(spec_.height.value_or(source_.height)), empty_(emptyColumnsOf<T>(height_)) {
        if (spec_.N < 1 || spec_.lowerBound < 1 || spec_.step < 1) throw foundation::SizeFailure();
    }

    double rate() const { return source_.rate / double(spec_.N); }
    int64_t height() const { return height_; }
    int64_t position() const { return position_; }
    int64_t extent() const { return store_->extent(); }
    bool done() const { return done_; }

    // Brings the store forward until it holds the summary columns below i or
    // the source is done; each batch asks for n * N source columns, n the
    // columns missing bounded to lowerBound .. upperBound.
    void readSourceUpTo(int64_t i) {
        for (;;) {
            int64_t d = foundation::Checked::sub(i, extent());
            if (done_ || d < 1) return;
            int64_t n = std::min(std::max(d, spec_.lowerBound), spec_.upperBound);
            int64_t want = foundation::Checked::mul(n, spec_.N);
            Result r = source_.read(position_, RenderMode::complete(), want);
            if (r.count < 1) {
                done_ = true;
                return;
            }
            store_->append(spec_.summariser(spec_.N, r.data));
            position_ = foundation::Checked::add(position_, r.count);
            if (r.count < want) {
                done_ = true;
                return;
            }
        }
    }

    // "complete" fills the range and is always complete; a deadline or a
    // budget adds batches of `step` columns while the range is short of the
    // store, the first one whatever the clock says, the others while time
    // remains; "non-blocking" only serves.
    Result read(int64_t start, const RenderMode &mode, int64_t count) {
        if (start < 0) {
            count = foundation::Checked::add(count, start);
            start = 0;
            if (count <= 0) return Result{0, empty_, 0, true};
        }
        if (count < 1) return Result{start, empty_, 0, true};
        int64_t end = foundation::Checked::add(start, count);
        switch (mode.kind()) {
        case RenderMode::Kind::NonBlocking:
            return serve(start, count, false);
        case RenderMode::Kind::Complete:
            readSourceUpTo(end);
            return serve(start, count, true);
        default:
            break;
        }
        Deadline deadline = deadlineOf(mode, spec_.clock);
        if (!done_ && extent() < end) {
            readSourceUpTo(foundation::Checked::add(extent(), spec_.step));
            while (!done_ && extent() < end && timeRemains(deadline, spec_.clock))
                readSourceUpTo(foundation::Checked::add(extent(), spec_.step));
        }
        return serve(start, count, false);
    }

private:
    Result serve(int64_t start, int64_t count, bool alwaysComplete) const {
        std::optional<Data> m = store_->copy(count, start);
        if (!m) return Result{start, empty_, 0, alwaysComplete || done_};
        int64_t c = m->columns();
        return Result{start, std::move(*m), c, alwaysComplete || c >= count || done_};
    }

    StoredLevelSpec<T> spec_;
    Source source_;
    std::unique_ptr<LevelStore<T>> store_;
    int64_t height_;
    Data empty_;
    int64_t position_ = 0;
    bool done_ = false;
};

// The source record of a stored level, sharing the level.
template <class T, class Source>
SourceOf<T> sourceOf(std::shared_ptr<StoredSummaryLevel<T, Source>> level, RealTime startTime) {
    return SourceOf<T>{startTime, level->rate(), level->height(),
                       [level](int64_t start, const RenderMode &mode, int64_t count) {
                           return level->read(start, mode, count);
                       }};
}

}  // namespace streams
