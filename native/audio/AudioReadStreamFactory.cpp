#include "native/audio/AudioReadStreamFactory.h"

#include "native/NativeExceptions.h"
#include "native/audio/CoreAudioReadStream.h"
#include "native/audio/OpusReadStream.h"
#include "native/audio/SimpleWavFileReadStream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Why a path cannot be read, found before a reader is built.
enum class Refusal { None, NotFound, Unreadable, NotRegular, UnknownType };

struct Checked {
    Refusal refusal = Refusal::None;
    int errnum = 0;  // the system's reason of Unreadable
};

// Whether the file can be opened for reading, opening it once: a file that is
// there but cannot be read (its permissions, say) is told apart from one that
// is not there, which every reader would report as not found.
Checked openable(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {Refusal::Unreadable, errno};
    ::close(fd);
    return {};
}

// What a name holds, looked at without opening it (stat never blocks): the
// status of the file (through a symbolic link), or why there is none.
struct Looked {
    bool exists = false;
    struct stat st {};
    int errnum = 0;        // why there is no file
    bool nothing = false;  // nothing at all has the name
};

Looked look(const std::string &path) {
    Looked l;
    if (::lstat(path.c_str(), &l.st) != 0) {
        l.errnum = errno;
        // A name too long, or below a file, can hold nothing either.
        l.nothing = l.errnum == ENOENT || l.errnum == ENOTDIR || l.errnum == ENAMETOOLONG;
        return l;
    }
    // A link to nothing is there, and cannot be read.
    if (S_ISLNK(l.st.st_mode) && ::stat(path.c_str(), &l.st) != 0) {
        l.errnum = errno;
        return l;
    }
    l.exists = true;
    return l;
}

// Checks the path; on None, reader is the identifier of the reader to build.
Checked check(const std::string &path, std::string &reader) {
    // No file system name holds a NUL byte; refuse before anything is opened.
    if (path.find('\0') != std::string::npos) return {Refusal::NotFound};
    // Only regular files are read. Opening a FIFO would wait for a writer for
    // ever, and a device or socket is no audio file.
    const Looked l = look(path);
    if (l.exists && S_ISDIR(l.st.st_mode)) return {Refusal::Unreadable, EISDIR};
    if (l.exists && !S_ISREG(l.st.st_mode)) return {Refusal::NotRegular};
    std::string ext = AudioReadStreamFactory::extensionOf(path);
    if (ext.empty()) ext = "wav";
    try {
        reader = ReadRegistry::getInstance().getURIFor(ext);
    } catch (const UnknownTagException &) {
        return {Refusal::UnknownType};
    }
    // Every reader reports a name that is not there as not found: say so
    // without building one.
    if (l.nothing) return {Refusal::NotFound};
    if (!l.exists) return {Refusal::Unreadable, l.errnum};
    return openable(path);
}

// The system's reason of an unreadable file, as the writers give theirs.
std::string readReason(const Checked &c) { return foundation::describeFailure(foundation::SysErr(c.errnum, "open")); }

[[noreturn]] void raise(const Checked &c, const std::string &path) {
    switch (c.refusal) {
    case Refusal::NotFound: throw FileNotFound(printablePath(path));
    case Refusal::Unreadable: throw FileReadFailed(path, readReason(c));
    case Refusal::NotRegular: throw FileReadFailed(path);
    default: throw UnknownFileType(path);
    }
}

// The refusal as the exception raise() throws, for its kind and text.
NativeException refusal(const Checked &c, const std::string &path) {
    switch (c.refusal) {
    case Refusal::NotFound: return FileNotFound(printablePath(path));
    case Refusal::Unreadable: return FileReadFailed(path, readReason(c));
    case Refusal::NotRegular: return FileReadFailed(path);
    default: return UnknownFileType(path);
    }
}

foundation::Failed refused(const Checked &c, const std::string &path) {
    const NativeException e = refusal(c, path);
    return {e.kind(), e.what()};
}

}  // namespace

std::unique_ptr<AudioReadStream> AudioReadStreamFactory::createReadStream(const std::string &path) {
    std::string reader;
    if (const Checked c = check(path, reader); c.refusal != Refusal::None) raise(c, path);
    std::unique_ptr<AudioReadStream> stream = ReadRegistry::getInstance().create(reader, path);
    if (!stream) raise({Refusal::UnknownType}, path);
    return stream;
}

foundation::Result<std::unique_ptr<AudioReadStream>> AudioReadStreamFactory::openReadStream(const std::string &path) {
    std::string reader;
    if (const Checked c = check(path, reader); c.refusal != Refusal::None) return refused(c, path);
    std::unique_ptr<AudioReadStream> stream = ReadRegistry::getInstance().create(reader, path);
    if (!stream) return refused({Refusal::UnknownType}, path);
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
