#include "state/Playback.h"

#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "state/FileAudio.h"

#include <algorithm>

namespace state {

using foundation::LogCategory;
namespace Log = foundation::Log;

StepResult playContinue(AppState s, int64_t blocksize, bool looping) {
    if (!s.playback) return {std::move(s), {responses::playbackComplete()}};
    // Audio of another kind has nothing to play.
    const FileAudio *file = fileAudio(s.playback->audio);
    if (!file) return {std::move(s), {responses::playbackComplete()}};
    const int64_t count = std::min(blocksize, maxPlaybackBlock);
    const streams::RandomAccess frames = file->frames();
    Playback p = *s.playback;
    int64_t start = p.position;
    foundation::RealMatrix block = streams::read(frames, start, count);
    if (block.columns() == 0 && looping) {
        // At the end: the next pass starts with a block of its own.
        start = 0;
        p.runStart = 0;
        block = streams::read(frames, start, count);
    }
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
    const FileAudio *file = fileAudio(s.playback->audio);
    const double rate = file ? file->frames().rate : 0.0;
    int64_t frame = 0;
    if (rate > 0.0 && time > RealTime()) frame = time.toFrames(rate, foundation::Rounding::Floor);
    s.playback->runStart = frame;
    s.playback->position = frame;
    return {std::move(s), {responses::success()}};
}

}  // namespace state
