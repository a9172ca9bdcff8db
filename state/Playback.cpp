#include "state/Playback.h"

#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "panes/FileAudio.h"
#include "state/WorkFailures.h"

#include <algorithm>

namespace state {

using foundation::LogCategory;
namespace Log = foundation::Log;

namespace {

// The recording whose audio is being played; 0 when none is.
int64_t playbackRecordingId(const AppState &s) {
    int64_t found = 0;
    forEach(s.recordings, [&](int64_t id, const Recording &r) {
        if (!found && s.playback && r.info.audio == s.playback->audio) found = id;
    });
    return found;
}

}  // namespace

StepResult playContinue(AppState s, int64_t blocksize, bool looping) {
    if (!s.playback) return {std::move(s), {responses::playbackComplete()}};
    // Audio of another kind has nothing to play.
    const panes::FileAudio *file = panes::fileAudio(s.playback->audio);
    if (!file) return {std::move(s), {responses::playbackComplete()}};
    const int64_t count = std::min(blocksize, maxPlaybackBlock);
    const streams::RandomAccess frames = file->frames();
    Playback p = *s.playback;
    int64_t start = p.position;
    foundation::RealMatrix block;
    // A read that fails (a damaged file, no room for its decode cache) is
    // answered with the recording's "error" response and, as at the end, with
    // playback-complete; the cursor stays, so a later request tries again.
    std::vector<Response> errors;
    const bool read = containedWork(
        s, playbackRecordingId(s), "Playback", errors,
        [&] {
            block = streams::read(frames, start, count);
            if (block.columns() == 0 && looping) {
                // At the end: the next pass starts with a block of its own.
                start = 0;
                p.runStart = 0;
                block = streams::read(frames, start, count);
            }
        },
        LogCategory::App);
    if (!read) return {std::move(s), {responses::playbackComplete()}, std::move(errors)};
    // The cursor stays where it is when nothing was read.
    if (block.columns() == 0) return {std::move(s), {responses::playbackComplete()}};
    const int64_t n = block.columns();
    p.position = foundation::Checked::add(start, n);
    s.playback = p;
    return {std::move(s),
            {protocol::response::Playback{RealTime::fromFrames(frames.rate, start), frames.height, n, frames.rate,
                                          std::move(block)}}};
}

StepResult playReposition(AppState s, RealTime time) {
    if (!s.playback) {
        Log::info(LogCategory::App, "Can't reposition play (no playback in state at all)");
        return {std::move(s), {responses::success()}};
    }
    const panes::FileAudio *file = panes::fileAudio(s.playback->audio);
    const double rate = file ? file->frames().rate : 0.0;
    int64_t frame = 0;
    if (rate > 0.0 && time > RealTime()) frame = time.toFrames(rate, foundation::Rounding::Floor);
    s.playback->runStart = frame;
    s.playback->position = frame;
    return {std::move(s), {responses::success()}};
}

}  // namespace state
