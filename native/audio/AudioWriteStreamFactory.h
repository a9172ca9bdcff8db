// Chooses and builds the writer of an audio file from the file's extension,
// through the write registry.
#pragma once

#include "native/audio/AudioWriteStream.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrum {

class AudioWriteStreamFactory {
public:
    // A new writer for the path. An empty extension, or one of 5 or more
    // characters, gets the WAV writer; an extension that no writer serves
    // throws UnknownFileType; a writer that cannot create its file throws
    // its own failure.
    static std::unique_ptr<AudioWriteStream> createWriteStream(const std::string &path, uint64_t channelCount,
                                                               uint64_t sampleRate);
    // The writable extensions in byte order.
    static std::vector<std::string> getSupportedFileExtensions();
    static bool isExtensionSupportedFor(const std::string &path);
    // The first supported of "wav", "aiff"; empty when none is.
    static std::string getDefaultUncompressedFileExtension();
    // The first supported of "mp3", "m4a", "opus", "ogg", "oga"; empty when
    // none is.
    static std::string getDefaultLossyFileExtension();
};

}  // namespace kestrum
