#include "state/Playback.h"

#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "state/FileAudio.h"

#include <algorithm>

namespace state {

using foundation::LogCategory;
namespace Log = foundation::Log;

namespace {

struct Block {
    foundation::RealMatrix data;
    int64_t frames = 0;
};

// Up to `count` frames of the audio from `start` (none for audio that
// cannot be read).
Block readBlock(const std::shared_ptr<RecordingAudio> &audio, int64_t start, int64_t count) {
    const FileAudio *file = fileAudio(audio);
    if (!file || count < 1) return {};
    foundation::RealMatrix data = streams::read(file->frames(), start, count);
    const int64_t frames = data.columns();
    return {std::move(data), frames};
}

Response playbackResponse(const FileAudio &audio, int64_t start, Block block) {
    const streams::RandomAccess frames = audio.frames();
    return protocol::response::Playback{RealTime::fromFrames(frames.rate, start), frames.height, block.frames,
                                        frames.rate, std::move(block.data)};
}

}  // namespace

StepResult playContinue(AppState s, int64_t blocksize, bool looping) {
    if (!s.playback) return {std::move(s), {responses::playbackComplete()}};
    const int64_t count = std::min(blocksize, maxPlaybackBlock);
    Playback p = *s.playback;
    Block block = readBlock(p.audio, p.position, count);
    if (block.frames > 0) {
        const int64_t start = p.position;
        p.position = foundation::Checked::add(p.position, block.frames);
        Response r = playbackResponse(*fileAudio(p.audio), start, std::move(block));
        s.playback = p;
        return {std::move(s), {std::move(r)}};
    }
    if (!looping) return {std::move(s), {responses::playbackComplete()}};
    block = readBlock(p.audio, 0, count);
    if (block.frames == 0) return {std::move(s), {responses::playbackComplete()}};
    p.runStart = 0;
    p.position = block.frames;
    Response r = playbackResponse(*fileAudio(p.audio), 0, std::move(block));
    s.playback = p;
    return {std::move(s), {std::move(r)}};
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
