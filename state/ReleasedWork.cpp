#include "state/ReleasedWork.h"

#include <utility>

namespace state {

void ReleasedWork::add(std::shared_ptr<panes::RegionWork> work) {
    if (work) works_.push_back(std::move(work));
}

bool ReleasedWork::step(int64_t budget, const foundation::ClockFn &clock) {
    const int64_t start = clock();
    do {
        // Out of the list first: the work's destructor may close stores
        // whose files go to the removal list.
        std::shared_ptr<panes::RegionWork> going = std::move(works_.front());
        works_.pop_front();
        going.reset();
    } while (!works_.empty() && clock() - start < budget);
    return works_.empty();
}

}  // namespace state
