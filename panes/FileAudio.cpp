/*
 * Implements FileAudio's description, frame counting and closing over its two opens, plus helpers
 * that find a FileAudio behind a RecordingAudio by dynamic cast. The description and the frame
 * counts read only the full open, while close closes both.
 */
#include "panes/FileAudio.h"

namespace panes {

AudioDescription FileAudio::description() const {
    const audiofile::StreamInfo &info = opens_.full.info;
    AudioDescription d;
    d.fileName = info.fileName;
    // An absent artist or track becomes an empty string.
    d.artist = info.artistName.value_or("");
    d.track = info.trackName.value_or("");
    d.channels = info.channels;
    d.sampleRate = info.rate;
    // Each kind of duration hint maps to its own AudioDuration form; the hint's value is read only
    // for Known and Estimated.
    switch (info.durationHint.kind) {
    case audiofile::DurationHint::Kind::Known: d.duration = AudioDuration::known(info.durationHint.value); break;
    case audiofile::DurationHint::Kind::Estimated:
        d.duration = AudioDuration::uncertain(info.durationHint.value);
        break;
    case audiofile::DurationHint::Kind::Absent: d.duration = AudioDuration::unknown(); break;
    }
    return d;
}

std::optional<int64_t> FileAudio::findFrameCountWithin(int64_t budget, const foundation::ClockFn &clock) {
    return audiofile::findFrameCountWithin(opens_.full.source, budget, clock);
}

void FileAudio::close() {
    opens_.full.close();
    opens_.analysis.close();
}

// Null for a null pointer or for audio of any other class.
FileAudio *fileAudio(const std::shared_ptr<RecordingAudio> &audio) { return dynamic_cast<FileAudio *>(audio.get()); }

std::optional<RecordingSources> sourcesOf(const std::shared_ptr<RecordingAudio> &audio) {
    const FileAudio *file = fileAudio(audio);
    if (!file) return std::nullopt;
    return RecordingSources{file->frames(), file->framesMono24kHz()};
}

std::function<std::optional<int64_t>()> knownFrameCountOf(const std::shared_ptr<RecordingAudio> &audio) {
    // Holds only a weak pointer: once the audio is gone, lock yields null and the call returns
    // none.
    return [weak = std::weak_ptr<RecordingAudio>(audio)]() -> std::optional<int64_t> {
        const FileAudio *file = fileAudio(weak.lock());
        return file ? file->knownFrameCount() : std::nullopt;
    };
}

}  // namespace panes
