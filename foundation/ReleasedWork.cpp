#include "foundation/ReleasedWork.h"

#include <utility>

namespace foundation {

namespace {

// A shared pointer's reference, dropped in one slice.
class Held final : public ReleasedWork::Piece {
public:
    explicit Held(std::shared_ptr<const void> piece) : piece_(std::move(piece)) {}
    bool letGoSlice() override {
        piece_.reset();
        return true;
    }

private:
    std::shared_ptr<const void> piece_;
};

}  // namespace

void ReleasedWork::push(std::unique_ptr<Piece> piece) {
    if (piece) pieces_.push_back(std::move(piece));
}

void ReleasedWork::hold(std::shared_ptr<const void> piece) {
    if (piece) push(std::make_unique<Held>(std::move(piece)));
}

bool ReleasedWork::step(int64_t budget, const ClockFn &clock) {
    if (pieces_.empty()) return true;
    freed_ = true;
    const int64_t start = clock();
    do {
        // Out of the list while it lets go: what it frees may hand pieces of
        // its own to the list.
        std::unique_ptr<Piece> going = std::move(pieces_.front());
        pieces_.pop_front();
        if (!going->letGoSlice()) pieces_.push_front(std::move(going));
    } while (!pieces_.empty() && clock() - start < budget);
    return pieces_.empty();
}

}  // namespace foundation
