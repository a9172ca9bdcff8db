// What has been given up but not yet let go of: the work of released regions
// (a hidden mode's regions released to keep the temporary folder within its
// budget), the pieces of a session that has ended or of an alignment
// withdrawn, and the large in-memory stores those pieces let go of as they
// go. Letting go of a pane's work frees its analyses: the in-memory columns
// of a three-hour pitch track and of its background's levels are two million
// small allocations, 0.3-0.4 s each to free at once. So the request that
// gives them up only hands them here, and the passes between requests let
// them go in budgeted steps, oldest first, before the removal list cuts the
// files they close.
//
// A piece is let go of a slice at a time: a held piece (a shared pointer)
// in one slice, the dropping of its reference; a piece that knows how to let
// itself go in slices (a store, a few hundred columns a slice) in as many as
// it needs. A step lets go of slices while its budget lasts, at least one,
// so it runs past its budget by one slice at most. Whatever a slice lets go
// of may hand pieces of its own here (a region's work, as it goes, hands
// over its large stores), which join the end of the list. A held piece's
// shared pointer makes the list its last holder, or the piece goes with a
// later copy that still holds it.
//
// The server keeps one list for the process (state::ServerContext): every
// copy of the state and every new session shares it, and the temporary
// folder carries a weak reference to it (storage::TempFolder::released), so
// that the stores made through the folder hand their memory over when they
// end, as they hand their files to the removal list.
#pragma once

#include "foundation/Clock.h"

#include <concepts>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

namespace foundation {

class ReleasedWork {
public:
    // A piece that lets itself go a slice at a time.
    class Piece {
    public:
        virtual ~Piece() = default;
        // Lets go of one slice: a bounded amount of freeing. Whether nothing
        // is left (the piece is then dropped, which costs nothing more).
        virtual bool letGoSlice() = 0;
    };

    ReleasedWork() = default;
    ReleasedWork(const ReleasedWork &) = delete;
    ReleasedWork &operator=(const ReleasedWork &) = delete;

    // A piece to let go of later (none: nothing).
    template <std::derived_from<Piece> P>
    void add(std::unique_ptr<P> piece) {
        push(std::move(piece));
    }
    // A held piece, let go of in one slice (none: nothing).
    template <class T>
    void add(std::shared_ptr<T> piece) {
        hold(std::move(piece));
    }
    // A value to let go of later: a copy of it (which shares what the value
    // holds by pointer) joins the list.
    template <class T>
    void addValue(T value) {
        hold(std::make_shared<const T>(std::move(value)));
    }

    // Lets go of slices, oldest piece first, while less than `budget`
    // nanoseconds of `clock` have passed since the step began (at least
    // one). Returns whether no piece is left.
    bool step(int64_t budget, const ClockFn &clock);

    bool empty() const { return pieces_.empty(); }
    int64_t size() const { return static_cast<int64_t>(pieces_.size()); }

    // Whether a step has let go of anything since the last call that said so
    // (the heap then holds memory it could give back to the system).
    bool takeFreed() { return std::exchange(freed_, false); }

private:
    void push(std::unique_ptr<Piece> piece);
    void hold(std::shared_ptr<const void> piece);

    std::deque<std::unique_ptr<Piece>> pieces_;
    bool freed_ = false;
};

}  // namespace foundation
