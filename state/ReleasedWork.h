// The work of regions given up (a hidden mode's regions released to keep
// the temporary folder within its budget). Letting go of a pane's work frees
// its analyses: the in-memory columns of a ten-minute pitch track and its
// decoder take a tenth of a second to free, ten of them over a second. So
// the request that releases them only hands them here, and the passes
// between requests let them go one at a time, oldest first, before the
// removal list cuts the files they close. Every copy of a state shares the
// one list, like the removal list.
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "panes/RegionWork.h"

namespace state {

class ReleasedWork {
public:
    void add(std::shared_ptr<panes::RegionWork> work);

    // Lets go of works, oldest first, while less than `budget` nanoseconds
    // of `clock` have passed since the step began (at least one). Returns
    // whether none is left.
    bool step(int64_t budget, const foundation::ClockFn &clock);

    bool empty() const { return works_.empty(); }
    int64_t size() const { return static_cast<int64_t>(works_.size()); }

private:
    std::deque<std::shared_ptr<panes::RegionWork>> works_;
};

}  // namespace state
