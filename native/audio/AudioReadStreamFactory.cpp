#include "native/audio/AudioReadStreamFactory.h"

#include "native/NativeExceptions.h"
#include "native/audio/CoreAudioReadStream.h"
#include "native/audio/OpusReadStream.h"
#include "native/audio/SimpleWavFileReadStream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>

namespace kestrum {

namespace {

using ReadRegistry = ThingFactory<AudioReadStream, std::string>;

// Registered in this order: the first registration of a tag wins, so "wav"
// goes to the WAV reader although the platform decoder lists it too.
AudioReadStreamBuilder<SimpleWavFileReadStream> wavBuilder("urn:kestrum:audio:read:SimpleWavFileReadStream", {"wav"});
AudioReadStreamBuilder<OpusReadStream> opusBuilder("urn:kestrum:audio:read:OpusReadStream", {"opus"});
AudioReadStreamBuilder<CoreAudioReadStream> platformBuilder(
    "urn:kestrum:audio:read:CoreAudioReadStream",
    {"aiff", "aif", "au", "avi", "m4a", "m4b", "m4p", "m4v", "mov", "mp3", "mp4", "wav", "caf"});

}  // namespace

std::string printablePath(const std::string &path) {
    if (path.find('\0') == std::string::npos) return path;
    std::string shown;
    for (char c : path) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string AudioReadStreamFactory::extensionOf(const std::string &path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

namespace {

// Why a path cannot be read, found without opening it.
enum class Refusal { None, NotFound, NotRegular, UnknownType };

// Checks the path; on None, reader is the identifier of the reader to build.
Refusal check(const std::string &path, std::string &reader) {
    // No file system name holds a NUL byte; refuse before anything is opened.
    if (path.find('\0') != std::string::npos) return Refusal::NotFound;
    // Only regular files are read. Opening a FIFO would wait for a writer for
    // ever, and a device or socket is no audio file; stat never blocks.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const bool absent = !exists && (errno == ENOENT || errno == ENOTDIR);
    if (exists && !S_ISREG(st.st_mode)) return Refusal::NotRegular;
    std::string ext = AudioReadStreamFactory::extensionOf(path);
    if (ext.empty()) ext = "wav";
    try {
        reader = ReadRegistry::getInstance().getURIFor(ext);
    } catch (const UnknownTagException &) {
        return Refusal::UnknownType;
    }
    // Every reader reports a name that is not there as not found: say so
    // without building one.
    return absent ? Refusal::NotFound : Refusal::None;
}

[[noreturn]] void raise(Refusal r, const std::string &path) {
    switch (r) {
    case Refusal::NotFound: throw FileNotFound(printablePath(path));
    case Refusal::NotRegular: throw FileReadFailed(path);
    default: throw UnknownFileType(path);
    }
}

// The refusal as the exception raise() throws, for its kind and text.
NativeException refusal(Refusal r, const std::string &path) {
    switch (r) {
    case Refusal::NotFound: return FileNotFound(printablePath(path));
    case Refusal::NotRegular: return FileReadFailed(path);
    default: return UnknownFileType(path);
    }
}

foundation::Failed refused(Refusal r, const std::string &path) {
    const NativeException e = refusal(r, path);
    return {e.kind(), e.what()};
}

}  // namespace

std::unique_ptr<AudioReadStream> AudioReadStreamFactory::createReadStream(const std::string &path) {
    std::string reader;
    if (Refusal r = check(path, reader); r != Refusal::None) raise(r, path);
    std::unique_ptr<AudioReadStream> stream = ReadRegistry::getInstance().create(reader, path);
    if (!stream) raise(Refusal::UnknownType, path);
    return stream;
}

foundation::Result<std::unique_ptr<AudioReadStream>> AudioReadStreamFactory::openReadStream(const std::string &path) {
    std::string reader;
    if (Refusal r = check(path, reader); r != Refusal::None) return refused(r, path);
    std::unique_ptr<AudioReadStream> stream = ReadRegistry::getInstance().create(reader, path);
    if (!stream) return refused(Refusal::UnknownType, path);
    return stream;
}

std::vector<std::string> AudioReadStreamFactory::getSupportedFileExtensions() {
    return ReadRegistry::getInstance().getTags();
}

bool AudioReadStreamFactory::isExtensionSupportedFor(const std::string &path) {
    std::vector<std::string> tags = getSupportedFileExtensions();
    return std::find(tags.begin(), tags.end(), extensionOf(path)) != tags.end();
}

std::string AudioReadStreamFactory::getFileFilter() {
    std::string filter;
    for (const std::string &ext : getSupportedFileExtensions()) {
        if (!filter.empty()) filter += " ";
        filter += "*." + ext;
    }
    return filter;
}

}  // namespace kestrum
