// The opened audio of a recording or of the alignment reference: the file
// unchanged (all channels, its own rate) and its one-channel 24000 Hz
// analysis source, with the close actions of both opens.
#pragma once

#include "foundation/Clock.h"

#include "analysis/FiniteSource.h"
#include "audiofile/Loading.h"
#include "panes/PaneTypes.h"
#include "streams/RandomAccess.h"

#include <memory>

namespace panes {

class FileAudio : public RecordingAudio {
public:
    explicit FileAudio(audiofile::FileOpens opens) : opens_(std::move(opens)) {}

    AudioDescription description() const override;
    // The frame count of the file unchanged, decoding what remains of it
    // first when it is read through a decode cache.
    std::optional<int64_t> findFrameCountWithin(int64_t budget, const foundation::ClockFn &clock) override;
    int64_t findFrameCount() { return audiofile::findFrameCount(opens_.full.source); }
    // The frame count of the file unchanged as far as it is known without
    // decoding (0 once it is closed).
    std::optional<int64_t> knownFrameCount() const {
        return audiofile::currentFrameCount(opens_.full.source);
    }

    // The file at its own rate, all channels, one row per channel.
    streams::RandomAccess frames() const { return audiofile::randomAccessOf(opens_.full.source); }
    // The one-channel 24000 Hz analysis source; NaN and infinite samples read
    // as 0.0, the others clamped to +-1000.
    streams::RandomAccess framesMono24kHz() const {
        return analysis::finiteSamples(audiofile::randomAccessOf(opens_.analysis.source));
    }

    // Gives up the finished decode cache of the analysis source (decoded
    // again by its next read); whether there was one to give up.
    bool releaseAnalysisCache() const { return audiofile::releaseFinishedCache(opens_.analysis.source); }

    // Closes both opens now (each close acts only once, so the file-close
    // callbacks that hold them later do nothing).
    void close();

private:
    audiofile::FileOpens opens_;
};

// The file audio behind a recording's or reference's audio; null for audio
// of any other kind.
FileAudio *fileAudio(const std::shared_ptr<RecordingAudio> &audio);

// The two sources of the audio, when it is an opened file.
std::optional<RecordingSources> sourcesOf(const std::shared_ptr<RecordingAudio> &audio);

// The file's frame count as far as it is known without decoding, each time
// it is asked; none once the audio has gone, or for audio that is not an
// opened file (it does not keep the audio alive).
std::function<std::optional<int64_t>()> knownFrameCountOf(const std::shared_ptr<RecordingAudio> &audio);

}  // namespace panes
