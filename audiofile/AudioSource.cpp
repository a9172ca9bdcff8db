#include "audiofile/AudioSource.h"

#include "audiofile/FileBackedAccess.h"
#include "audiofile/Support.h"
#include "native/audio/AudioFiles.h"

namespace audiofile {

std::string toString(const char *text) { return text ? std::string(text) : std::string(); }

std::optional<std::string> nameOf(std::optional<std::string> name) {
    if (name && name->empty()) return std::nullopt;
    return name;
}

std::optional<foundation::Failed> streamFailure(const kestrum::AudioStreamState &stream) {
    const char *text = stream.errorText();
    if (!text) return std::nullopt;
    return foundation::Failed{stream.failureKind().value_or(foundation::FailureKind::Other), text};
}

foundation::Failed noChannels() {
    return foundation::Failed{foundation::FailureKind::InvalidFileFormat, "Audio stream reports no channels"};
}

streams::RandomAccess randomAccessOf(const FrameSource &source) {
    return streams::RandomAccess{RealTime(), source.rate, source.channels, source.read};
}

std::optional<int64_t> currentFrameCount(const FrameSource &source) {
    if (source.length.known) return source.length.known;
    if (source.length.pending) return source.length.pending->currentFrameCount();
    return 0;
}

std::optional<int64_t> settleFrameCountWithin(const FrameSource &source, int64_t budget,
                                              const std::function<int64_t()> &clock) {
    if (source.length.known) return *source.length.known;
    if (source.length.pending) return source.length.pending->settleFrameCountWithin(budget, clock);
    return 0;
}

bool releaseFinishedCache(const FrameSource &source) {
    return source.length.pending && source.length.pending->releaseFinished();
}

int64_t settleFrameCount(const FrameSource &source) {
    if (source.length.known) return *source.length.known;
    if (source.length.pending) return source.length.pending->settleFrameCount();
    return 0;
}

}  // namespace audiofile
