#include "state/AppState.h"

namespace state {

Presentation initialPresentation() {
    Presentation p;
    p.defaultPosition = Position{RealTime(), RealTime::fromSeconds(0.1)};
    return p;
}

AppState AppState::create(storage::TempFolder tempDir, int64_t now) {
    AppState s;
    s.status.lastSentProgress = now;
    s.status.tempDir = std::move(tempDir);
    s.presentation = initialPresentation();
    return s;
}

}  // namespace state
