#include "state/AppState.h"

namespace state {

AppState AppState::create(storage::TempFolder tempDir, int64_t now) {
    AppState s;
    s.status.lastSentProgress = now;
    s.status.tempDir = std::move(tempDir);
    return s;
}

}  // namespace state
