#include "state/ReleasedWork.h"

#include <utility>

namespace state {

void ReleasedWork::add(std::shared_ptr<const void> piece) {
    if (piece) pieces_.push_back(std::move(piece));
}

bool ReleasedWork::step(int64_t budget, const foundation::ClockFn &clock) {
    if (pieces_.empty()) return true;
    const int64_t start = clock();
    do {
        // Out of the list first: the piece's destructor may close stores
        // whose files go to the removal list.
        std::shared_ptr<const void> going = std::move(pieces_.front());
        pieces_.pop_front();
        going.reset();
    } while (!pieces_.empty() && clock() - start < budget);
    return pieces_.empty();
}

}  // namespace state
