#include "native/audio/AudioReadStreamFactory.h"

#include "native/NativeExceptions.h"
#include "native/audio/CoreAudioReadStream.h"
#include "native/audio/OpusReadStream.h"
#include "native/audio/SimpleWavFileReadStream.h"

#include <algorithm>
#include <cctype>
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

std::unique_ptr<AudioReadStream> AudioReadStreamFactory::createReadStream(const std::string &path) {
    // No file system name holds a NUL byte; refuse before anything is opened.
    if (path.find('\0') != std::string::npos) throw FileNotFound(printablePath(path));
    // Only regular files are read. Opening a FIFO would wait for a writer for
    // ever, and a device or socket is no audio file; stat never blocks. A name
    // that does not exist is left to the reader, which reports it as such.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw FileReadFailed(path);
    std::string ext = extensionOf(path);
    if (ext.empty()) ext = "wav";
    std::unique_ptr<AudioReadStream> stream;
    try {
        stream = ReadRegistry::getInstance().createFor(ext, path);
    } catch (const UnknownTagException &) {
        throw UnknownFileType(path);
    }
    if (!stream) throw UnknownFileType(path);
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
