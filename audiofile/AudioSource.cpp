#include "audiofile/AudioSource.h"

#include "audiofile/FileBackedAccess.h"

namespace audiofile {

std::string toString(const char *text) { return text ? std::string(text) : std::string(); }

streams::RandomAccess randomAccessOf(const FrameSource &source) {
    return streams::RandomAccess{RealTime(), source.rate, source.channels, source.read};
}

std::optional<int64_t> currentFrameCount(const FrameSource &source) {
    if (source.length.known) return source.length.known;
    if (source.length.pending) return source.length.pending->currentFrameCount();
    return 0;
}

int64_t settleFrameCount(const FrameSource &source) {
    if (source.length.known) return *source.length.known;
    if (source.length.pending) return source.length.pending->settleFrameCount();
    return 0;
}

}  // namespace audiofile
