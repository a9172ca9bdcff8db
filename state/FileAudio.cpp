/*
 * Adapts a file's pair of opens to the recording audio interface. The description and frame-count
 * settling read the full open, and close shuts both the full and the analysis open.
 */
#include "state/FileAudio.h"

namespace state {

AudioDescription FileAudio::description() const {
    const audiofile::StreamInfo &info = opens_.full.info;
    AudioDescription d;
    d.fileName = info.fileName;
    d.artist = info.artistName.value_or("");
    d.track = info.trackName.value_or("");
    d.channels = info.channels;
    d.sampleRate = info.rate;
    // Maps the file's duration hint onto AudioDuration: a known hint stays known, an estimated one
    // becomes uncertain and an absent one unknown.
    switch (info.durationHint.kind) {
    case audiofile::DurationHint::Kind::Known: d.duration = AudioDuration::known(info.durationHint.value); break;
    case audiofile::DurationHint::Kind::Estimated:
        d.duration = AudioDuration::uncertain(info.durationHint.value);
        break;
    case audiofile::DurationHint::Kind::Absent: d.duration = AudioDuration::unknown(); break;
    }
    return d;
}

std::optional<int64_t> FileAudio::settleFrameCountWithin(int64_t budget, const std::function<int64_t()> &clock) {
    return audiofile::settleFrameCountWithin(opens_.full.source, budget, clock);
}

void FileAudio::close() {
    opens_.full.close();
    opens_.analysis.close();
}

// Yields null when the audio is of another kind or the pointer is empty, so every caller must
// check the result before use.
FileAudio *fileAudio(const std::shared_ptr<RecordingAudio> &audio) { return dynamic_cast<FileAudio *>(audio.get()); }

}  // namespace state
