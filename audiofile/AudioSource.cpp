/*
 * Small helpers for audio file openers: copying native text, treating empty names as none,
 * building failure values, and wrapping a frame source as a RandomAccess.
 */
#include "audiofile/AudioSource.h"

#include "audiofile/Support.h"
#include "native/audio/AudioFiles.h"

namespace audiofile {

std::string toString(const char *text) { return text ? std::string(text) : std::string(); }

std::optional<std::string> nameOf(std::optional<std::string> name) {
    // An empty name counts as no name. A present empty string becomes nullopt; a non-empty name or
    // nullopt passes unchanged.
    if (name && name->empty()) return std::nullopt;
    return name;
}

std::optional<foundation::Failed> streamFailure(const kestrum::AudioStreamState &stream) {
    return stream.failure();
}

foundation::Failed noChannels() {
    return foundation::Failed{foundation::FailureKind::InvalidFileFormat, "Audio stream reports no channels"};
}

streams::RandomAccess randomAccessOf(const FrameSource &source) {
    return streams::RandomAccess{RealTime(), source.rate, source.channels, source.read};
}

}  // namespace audiofile
