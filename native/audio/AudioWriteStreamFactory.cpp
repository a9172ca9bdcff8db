/*
 * Registers three writers in the write registry, one each for "wav", "m4a" and "opus", through the
 * builders below. createWriteStream turns a path's extension into one of them: it refuses a path
 * holding a NUL byte, and falls back to the WAV writer for a missing or long extension. It turns a
 * tag the registry does not know into UnknownFileType. The default-extension helpers return the
 * first of their preferences that the registry lists.
 */
#include "native/audio/AudioWriteStreamFactory.h"

#include "native/NativeExceptions.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "native/audio/CoreAudioWriteStream.h"
#include "native/audio/OpusWriteStream.h"
#include "native/audio/SimpleWavFileWriteStream.h"

#include <algorithm>

namespace kestrum {

namespace {

using WriteRegistry = ThingFactory<AudioWriteStream, AudioWriteStream::Target>;

// Constructing each builder registers its writer for its tag in the write registry, so this order
// is the order of registration.
AudioWriteStreamBuilder<SimpleWavFileWriteStream> wavWriteBuilder("urn:kestrum:audio:write:SimpleWavFileWriteStream", {"wav"});
AudioWriteStreamBuilder<CoreAudioWriteStream> platformWriteBuilder("urn:kestrum:audio:write:CoreAudioWriteStream", {"m4a"});
AudioWriteStreamBuilder<OpusWriteStream> opusWriteBuilder("urn:kestrum:audio:write:OpusWriteStream", {"opus"});

// Walks the preferences in the order given and returns the first that is among the registry's
// tags. With "wav", "m4a" and "opus" registered, {"mp3", "m4a", "opus"} gives "m4a". Returns empty
// when none matches.
std::string firstSupported(std::initializer_list<const char *> preferences) {
    std::vector<std::string> tags = AudioWriteStreamFactory::getSupportedFileExtensions();
    for (const char *ext : preferences) {
        if (std::find(tags.begin(), tags.end(), ext) != tags.end()) return ext;
    }
    return {};
}

}  // namespace

std::unique_ptr<AudioWriteStream> AudioWriteStreamFactory::createWriteStream(const std::string &path,
                                                                            uint64_t channelCount,
                                                                            uint64_t sampleRate) {
    // No file system name holds a NUL byte; refuse before anything is created.
    if (path.find('\0') != std::string::npos) throw FailedToWriteFile(printablePath(path));
    std::string ext = AudioReadStreamFactory::extensionOf(path);
    // For example, "take.backup" has the extension "backup" (6 characters), so it gets the WAV
    // writer, while the path itself is kept unchanged.
    if (ext.empty() || ext.size() >= 5) ext = "wav";
    std::unique_ptr<AudioWriteStream> stream;
    try {
        stream = WriteRegistry::getInstance().createFor(ext, AudioWriteStream::Target{path, channelCount, sampleRate});
    } catch (const UnknownTagException &) {
        throw UnknownFileType(path);
    }
    // A null from the registry is thrown as a write failure, so the caller never receives an empty
    // stream.
    if (!stream) throw FailedToWriteFile(path);
    return stream;
}

std::vector<std::string> AudioWriteStreamFactory::getSupportedFileExtensions() {
    return WriteRegistry::getInstance().getTags();
}

bool AudioWriteStreamFactory::isExtensionSupportedFor(const std::string &path) {
    std::vector<std::string> tags = getSupportedFileExtensions();
    return std::find(tags.begin(), tags.end(), AudioReadStreamFactory::extensionOf(path)) != tags.end();
}

std::string AudioWriteStreamFactory::getDefaultUncompressedFileExtension() { return firstSupported({"wav", "aiff"}); }

std::string AudioWriteStreamFactory::getDefaultLossyFileExtension() {
    return firstSupported({"mp3", "m4a", "opus", "ogg", "oga"});
}

}  // namespace kestrum
