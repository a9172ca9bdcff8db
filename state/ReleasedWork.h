// What the state has given up but not yet let go of: the work of regions
// released (a hidden mode's regions released to keep the temporary folder
// within its budget), and the pieces of a session that has ended or of an
// alignment withdrawn (each region's work, each recording's audio and
// analyses, the reference's). Letting go of a pane's work frees its
// analyses: the in-memory columns of a ten-minute pitch track and its
// decoder take a tenth of a second to free, ten of them over a second. So
// the request that gives them up only hands them here, and the passes
// between requests let them go one at a time, oldest first, before the
// removal list cuts the files they close. A piece is held by a shared
// pointer: the list holds its last reference, or the piece goes with a
// later copy that still holds it. Every copy of a state, and every new
// session, shares the one list, like the removal list.
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace state {

class ReleasedWork {
public:
    // A piece to let go of later (none: nothing).
    void add(std::shared_ptr<const void> piece);
    // A value to let go of later: a copy of it (which shares what the value
    // holds by pointer) joins the list.
    template <class T>
    void addValue(T value) {
        add(std::make_shared<const T>(std::move(value)));
    }

    // Lets go of pieces, oldest first, while less than `budget` nanoseconds
    // of `clock` have passed since the step began (at least one). Returns
    // whether none is left.
    bool step(int64_t budget, const foundation::ClockFn &clock);

    bool empty() const { return pieces_.empty(); }
    int64_t size() const { return static_cast<int64_t>(pieces_.size()); }

private:
    std::deque<std::shared_ptr<const void>> pieces_;
};

}  // namespace state
