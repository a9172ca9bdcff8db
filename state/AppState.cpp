#include "state/AppState.h"

#include "state/TempBudget.h"

namespace state {

AppState AppState::create(storage::TempFolder tempDir, int64_t now) {
    AppState s;
    s.status.lastSentProgress = now;
    s.status.tempDir = std::move(tempDir);
    s.status.hiddenFilesLimit = hiddenFilesLimitTunable();
    return s;
}

bool regionHasWork(const Region &g) { return g.work->hasWork(); }

}  // namespace state
