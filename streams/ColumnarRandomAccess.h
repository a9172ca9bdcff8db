// Columnar random access over a block stream: the one engine behind every
// analysis whose columns are read by index. It stores every column its stream
// delivers under a counter of the columns stored (`fill`), serves reads from
// what is stored and, when a read asks for a column not yet stored, pulls
// further blocks from the stream as far as the read's render mode allows.
//
// An instance is parameterised by
//   - its block type and column type, and how a block becomes columns
//     (its first column, or every column of it: `columnsOf`);
//   - where the columns live (a ColumnArray: in memory, or in a column store);
//   - how delivered columns become the read's data (`assemble`, `empty`);
//   - an optional placeholder column, delivered for a slot that can no longer
//     be computed (without one, collecting stops at such a slot);
//   - for a stream that can seek: the column rate and the time of column 0,
//     to turn a column into a time and back, and the read-ahead limit.
//
// A stream is read at most once forwards; an instance goes back only when its
// stream can seek. A read works on a private copy of the state and of the
// stream and stores the state it ends with in the instance's cell, so a read
// that raises leaves the cell as it was (the in-memory columns it stored are
// dropped; a column store keeps what was written).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/RealTime.h"
#include "streams/BlockStream.h"
#include "streams/ColumnArray.h"
#include "streams/RandomAccess.h"
#include "streams/RenderMode.h"

namespace streams {

inline constexpr const char *locateNonSeekingFailureText =
    "locateNonSeeking called in case where seek was required";

template <class Block, class Column, class Data>
class ColumnarRandomAccess {
public:
    using Stream = BasicBlockStream<Block>;
    using Array = ColumnArray<Column>;
    using Result = BasicReadResult<Data>;

    // The changing part of an instance, replaced whole whenever it changes.
    struct State {
        int64_t fill = 0;        // index of the next column the stream delivers
        bool extending = true;   // false once the stream has reported its end
        // The first column the stream does not reach: where it last ended
        // (the least such index), the largest index before it has ended.
        int64_t end = std::numeric_limits<int64_t>::max();
        std::shared_ptr<const Stream> stream;
        std::shared_ptr<const Array> columns;
    };

    struct Params {
        int64_t id = 0;
        std::function<std::vector<Column>(const Block &)> columnsOf;
        std::function<Data(std::vector<Column> &&)> assemble;
        Data empty{};
        std::optional<Column> placeholder;
        // Seeking streams only: columns per second and the time of column 0.
        double rate = 0.0;
        RealTime startTime;
        // A needed column at most this far ahead of the stream is reached by
        // reading forward, one further ahead by a seek.
        int64_t readAheadLimit = 0;
        // The clock the reads compare their deadlines with: always given (a read
        // under a deadline would call an empty one).
        foundation::ClockFn clock;
        // Where the instance hands its columns when it ends, if it keeps
        // many in memory, to be freed in slices between requests; none (or
        // gone): they are freed with the instance.
        std::weak_ptr<foundation::ReleasedWork> released;
    };

    ColumnarRandomAccess(Params params, std::unique_ptr<Stream> stream, std::shared_ptr<const Array> columns,
                         int64_t initialFill = 0)
        : p_(std::move(params)) {
        state_.fill = initialFill;
        state_.extending = true;
        state_.stream = std::shared_ptr<const Stream>(std::move(stream));
        state_.columns = std::move(columns);
        seekable_ = state_.stream->canSeek();
        streamStart_ = state_.stream->startTime();
    }
    ColumnarRandomAccess(const ColumnarRandomAccess &) = delete;
    ColumnarRandomAccess &operator=(const ColumnarRandomAccess &) = delete;
    // The columns go to the released list as a piece of their own when they
    // are many and in memory (ColumnArray::inSlices): the instance then goes
    // at once, whatever holds it, and they go a slice at a time.
    ~ColumnarRandomAccess() {
        if (const std::shared_ptr<foundation::ReleasedWork> list = p_.released.lock())
            list->add(state_.columns->inSlices());
    }

    int64_t id() const { return p_.id; }
    const State &state() const { return state_; }
    const Data &emptyData() const { return p_.empty; }

    // Reads count columns from start (all stored from start on when count is
    // absent) within the render mode.
    Result read(int64_t start, const RenderMode &mode, std::optional<int64_t> count) {
        if (start < 0) {
            if (count) {
                count = foundation::Checked::add(*count, start);
                if (*count < 1) return Result{0, p_.empty, 0, true};
            }
            start = 0;
        }
        // A count below one reads nothing, whatever the mode.
        if (count && *count < 1) return Result{start, p_.empty, 0, true};
        if (count && *count == 1 && state_.columns->holds(start)) {
            std::vector<Column> one{state_.columns->column(start)};
            return Result{start, p_.assemble(std::move(one)), 1, true};
        }
        Deadline deadline = deadlineOf(mode, p_.clock);
        std::optional<int64_t> end;
        if (count) end = foundation::Checked::add(start, *count);
        Work w(state_);
        extend(w, start, end, deadline);
        Result r = collect(w.st, start, count);
        commit(std::move(w));
        return r;
    }

    // What read(start, mode, count) returns without its data: the first
    // index, the columns there and whether the answer is final. It extends
    // and stores exactly as that read does; only the stored columns are not
    // read back.
    struct Extent {
        int64_t start = 0;
        int64_t count = 0;
        bool complete = false;
    };
    Extent readExtent(int64_t start, const RenderMode &mode, int64_t count) {
        return extentOf(start, mode, count, false);
    }

    // The idle work's advance from start: extends as readExtent does, except
    // that once it has to extend it reads at least one block of the stream
    // whatever the deadline (so a step too short for one column, or one whose
    // time a seek has taken, still moves the stream on, and the next step
    // goes on from there), and it counts only the columns held from start
    // on: a slot that can still be computed ends the count (not final), so
    // the count never takes a placeholder for work not done.
    Extent advance(int64_t start, const RenderMode &mode, int64_t count) {
        return extentOf(start, mode, count, true);
    }

    // The column at index i, extending over the stream (without a deadline)
    // when it is not stored and can still be computed; absent otherwise.
    std::optional<Column> column(int64_t i) {
        if (i < 0) return std::nullopt;
        if (state_.columns->holds(i)) return state_.columns->column(i);
        Work w(state_);
        extend(w, i, foundation::Checked::add(i, 1), std::nullopt);
        commit(std::move(w));
        if (state_.columns->holds(i)) return state_.columns->column(i);
        return std::nullopt;
    }

    // Ends the stream's work for good (the work that filled the columns
    // failed): the stream goes, with all it holds (its reader, transforms and
    // buffers); reads give the stored columns only, final, and compute nothing.
    void finish() {
        state_.extending = false;
        state_.stream.reset();
        seekable_ = false;
    }

private:
    // A read's private state: the state it started from, with a stream of its
    // own once it has to move the stream.
    struct Work {
        explicit Work(const State &s) : st(s) {}
        State st;
        std::unique_ptr<Stream> own;  // the read's copy of st.stream, once taken
        bool completed = false;       // the stream reported its end in this read
        bool owesBlock = false;       // reads one block before it looks at the clock
        bool pending = false;         // the stream stopped short of a block at the deadline

        Stream &stream() {
            if (!own) own = st.stream->clone();
            return *own;
        }
    };

    Extent extentOf(int64_t start, const RenderMode &mode, int64_t count, bool stepping) {
        if (start < 0) {
            count = foundation::Checked::add(count, start);
            if (count < 1) return Extent{0, 0, true};
            start = 0;
        }
        if (count < 1) return Extent{start, 0, true};
        if (count == 1 && state_.columns->holds(start)) return Extent{start, 1, true};
        Work w(state_);
        w.owesBlock = stepping;
        extend(w, start, foundation::Checked::add(start, count), deadlineOf(mode, p_.clock));
        Extent e = tally(w.st, start, count, stepping);
        commit(std::move(w));
        return e;
    }

    // Whether slot j can still be computed: none at or beyond the end of the
    // stream; any other slot while the stream runs; after its end, the slots
    // it has passed, only by a stream that can seek back. A non-seeking
    // stream that still runs raises when asked for a slot it has passed.
    //
    // The end is where the stream stood when it ended, not always where the
    // array ends: a seekable stream sought past the end of its data ends
    // there with nothing stored on the way, and the slots it skipped can
    // still be computed by seeking back. Once known, the end holds for the
    // life of the instance: no read extends over the slots beyond it again,
    // even while a stream sought back runs.
    bool computable(const State &st, int64_t j) const {
        if (j >= st.end) return false;
        return st.extending || seekable_;
    }

    // Whether a slot of start .. end - 1 beyond the array can still be
    // computed after the stream's end (the stream was sought past its data):
    // a read over it is not final.
    bool computableBeyond(const State &st, int64_t start, const std::optional<int64_t> &end) const {
        if (!seekable_ || st.extending) return false;
        const int64_t from = std::max(start, st.columns->length());
        return from < (end ? std::min(*end, st.end) : st.end);
    }

    void extend(Work &w, int64_t start, std::optional<int64_t> end, const Deadline &deadline) {
        int64_t j = start;
        for (;;) {
            while (w.st.columns->holds(j)) {
                j = foundation::Checked::add(j, 1);
                if (end && j >= *end) return;
            }
            if (!computable(w.st, j)) return;
            if (!w.owesBlock && !timeRemains(deadline, p_.clock)) return;
            locate(w, j, deadline);
            // The stream ended before it reached j, or stopped at the
            // deadline: nothing more to gain in this read.
            if (w.pending) return;
            if (!w.st.columns->holds(j) && !w.st.extending) return;
        }
    }

    // Brings the stream to column target and stores what it delivers on the
    // way, the target's column included.
    void locate(Work &w, int64_t target, const Deadline &deadline) {
        if (seekable_) {
            bool behind = w.st.fill > target;
            bool farAhead = !behind && foundation::Checked::sub(target, w.st.fill) > p_.readAheadLimit;
            if (behind || farAhead) {
                if (!seekTo(w, target, deadline) && behind)
                    throw foundation::Fail(locateNonSeekingFailureText);
            }
        }
        locateNonSeeking(w, target, deadline);
    }

    // Reads forward from fill to target, storing every column on the way.
    void locateNonSeeking(Work &w, int64_t target, const Deadline &deadline) {
        if (target < w.st.fill) throw foundation::Fail(locateNonSeekingFailureText);
        while (w.st.fill < target) {
            if (!w.owesBlock && deadline && (*deadline <= 0 || p_.clock() > *deadline)) return;
            if (!readBlock(w, deadline)) return;
        }
        if (w.st.fill == target) readBlock(w, deadline);
    }

    bool seekTo(Work &w, int64_t target, const Deadline &deadline) {
        RealTime t = p_.startTime + RealTime::fromFrames(p_.rate, target);
        Stream &s = w.stream();
        std::unique_ptr<Stream> before = s.clone();
        if (!s.seek(t, deadline)) return false;
        RealTime at = s.time();
        if (at > t) {
            // Landing beyond the target is a failed seek: stay where we were.
            w.own = std::move(before);
            return false;
        }
        w.st.fill = (at - p_.startTime).toFrames(p_.rate, foundation::Rounding::Nearest);
        // A stream that was sought back can deliver again.
        w.st.extending = true;
        return true;
    }

    // Reads the next block and stores its columns; false at the end of the
    // stream, or when the stream stopped short of its block at the deadline
    // (it keeps its work in the read's copy, which the read commits).
    bool readBlock(Work &w, const Deadline &deadline) {
        Stream &s = w.stream();
        w.owesBlock = false;
        BlockRead<Block> r = s.readBefore(deadline, p_.clock);
        if (r.pending) {
            w.pending = true;
            return false;
        }
        std::optional<Block> &block = r.block;
        if (!block || isEndBlock(*block)) {
            w.st.extending = false;
            w.st.end = std::min(w.st.end, w.st.fill);
            if (!completedOnce_) w.completed = true;
            return false;
        }
        for (Column &c : p_.columnsOf(*block)) updateExtending(w, std::move(c));
        return true;
    }

    // Stores column c at fill, which then rises by one. A negative index is
    // dropped with a warning before the array is looked at.
    void updateExtending(Work &w, Column &&c) {
        int64_t i = w.st.fill;
        int64_t next = foundation::Checked::add(i, 1);
        if (i < 0) {
            foundation::Log::randomaccessEnabled();
            foundation::Log::messageByLevel(
                foundation::LogLevel::Warning, foundation::LogCategory::RandomAccess,
                "ColumnarRandomAccessFromBlockStreamFn[%1].updateExtending: called with index %2 below 0",
                [&] { return foundation::LogArgs{foundation::Format::integer(p_.id), foundation::Format::integer(i)}; });
        } else {
            w.st.columns = w.st.columns->store(i, c);
        }
        w.st.fill = next;
    }

    // Whether a read from start that got n columns is final: not while a
    // slot in it can still be computed; once the stream has ended;
    // otherwise when it got all it asked for or every slot before the end
    // the stream has shown. A stream sought back after its end runs again
    // (`extending`) but never past that end, and a read that finds the
    // slots up to it held does not move it there: the end it knows, not
    // the stream's run, says that nothing lies beyond.
    static bool final(const State &st, bool computableGap, int64_t start, int64_t n,
                      const std::optional<int64_t> &count) {
        if (computableGap) return false;
        if (!st.extending) return true;
        if (count && n >= *count) return true;
        return n >= st.end - start;
    }

    // The extent collect gives, without reading the columns; with
    // `heldOnly`, up to the first slot that can still be computed.
    Extent tally(const State &st, int64_t start, int64_t count, bool heldOnly) const {
        const int64_t asked = foundation::Checked::add(start, count);
        const int64_t end = std::min(st.columns->length(), asked);
        int64_t n = 0;
        bool computableGap = computableBeyond(st, start, asked);
        for (int64_t i = start; i < end; ++i, ++n) {
            if (st.columns->holds(i)) continue;
            if (heldOnly && computable(st, i)) {
                computableGap = true;
                break;
            }
            if (seekable_) computableGap = true;
            if (!p_.placeholder) break;
        }
        return Extent{start, n, final(st, computableGap, start, n, count)};
    }

    Result collect(const State &st, int64_t start, const std::optional<int64_t> &count) const {
        int64_t len = st.columns->length();
        std::optional<int64_t> asked;
        if (count) asked = foundation::Checked::add(start, *count);
        const int64_t end = asked ? std::min(len, *asked) : len;
        const bool beyond = computableBeyond(st, start, asked);
        // A run held whole in an array that reads runs at once: one read.
        if (end > start) {
            const auto *runs = dynamic_cast<const RunReader<Data> *>(st.columns.get());
            if (runs && st.columns->heldRun(start, end - start) == end - start) {
                const int64_t n = end - start;
                return Result{start, runs->readRun(start, n), n, final(st, beyond, start, n, count)};
            }
        }
        std::vector<Column> cols;
        bool computableGap = beyond;
        for (int64_t i = start; i < end;) {
            // A run of stored columns is read at once.
            std::vector<Column> run = st.columns->heldColumns(i, end - i);
            if (!run.empty()) {
                i += int64_t(run.size());
                for (Column &c : run) cols.push_back(std::move(c));
                continue;
            }
            // An empty slot: final only where it can no longer be computed.
            if (seekable_) computableGap = true;
            if (!p_.placeholder) break;
            cols.push_back(*p_.placeholder);
            ++i;
        }
        int64_t n = int64_t(cols.size());
        const bool complete = final(st, computableGap, start, n, count);
        if (n == 0) return Result{start, p_.empty, 0, complete};
        return Result{start, p_.assemble(std::move(cols)), n, complete};
    }

    // Stores the read's final state in the cell. The completion line is built
    // first: a stream time out of range raises before anything changes.
    void commit(Work &&w) {
        std::optional<foundation::LogArgs> completion;
        if (w.completed && !completedOnce_ && foundation::Log::randomaccessEnabled() &&
            foundation::Log::isLevelEnabled(foundation::LogLevel::Info)) {
            const Stream &s = w.own ? *w.own : *w.st.stream;
            completion = foundation::LogArgs{foundation::Format::integer(p_.id), foundation::Format::integer(w.st.fill),
                                             foundation::Format::integer(w.st.columns->length()),
                                             foundation::Format::time(s.time()), foundation::Format::time(streamStart_)};
        }
        if (w.own) w.st.stream = std::shared_ptr<const Stream>(std::move(w.own));
        state_ = std::move(w.st);
        if (w.completed && !completedOnce_) {
            completedOnce_ = true;
            if (completion)
                foundation::Log::emit(foundation::LogLevel::Info,
                                      foundation::Log::prefix(foundation::LogCategory::RandomAccess) +
                                          "ColumnarRandomAccessFromBlockStreamFn[%1]: completed with total fill of "
                                          "%2 columns (array length = %3), stream at time %4 (start time %5)",
                                      *completion);
        }
    }

    Params p_;
    State state_;
    bool seekable_ = false;
    bool completedOnce_ = false;
    RealTime streamStart_;
};

}  // namespace streams
