#include "state/Playback.h"

#include "foundation/Failure.h"
#include "foundation/Log.h"

namespace state {

using foundation::LogCategory;
namespace Log = foundation::Log;

StepResult playContinue(AppState s, int64_t, bool) {
    if (!s.playback) return {std::move(s), {responses::playbackComplete()}};
    // A playback exists only once recordings can be loaded.
    throw foundation::Fail("Internal error: playback of audio that cannot be read");
}

StepResult playReposition(AppState s, RealTime) {
    if (!s.playback) {
        Log::info(LogCategory::App, "Can't reposition play (no playback in state at all)");
        return {std::move(s), {responses::success()}};
    }
    throw foundation::Fail("Internal error: playback of audio that cannot be read");
}

}  // namespace state
