// Chooses and builds the reader of an audio file from the file's extension,
// through the read registry.
#pragma once

#include "foundation/Result.h"
#include "native/NativeExceptions.h"
#include "native/audio/AudioReadStream.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrum {

class AudioReadStreamFactory {
public:
    // An open reader for the file. Throws FileNotFound for a name that is not
    // there (or holds a NUL byte), FileReadFailed for anything but a regular
    // file, UnknownFileType when no reader serves the extension, or what the
    // reader throws while opening. A path without an extension is read as WAV.
    static std::unique_ptr<AudioReadStream> createReadStream(const std::string &path);
    // The same, with the refusals found before any reader is built (not found,
    // not a regular file, unknown type) returned as a failure of their kind
    // and text instead of thrown: a request naming millions of missing files
    // raises nothing for each. What a reader throws while opening still
    // passes through.
    static foundation::Result<std::unique_ptr<AudioReadStream>> openReadStream(const std::string &path);

    // The characters after the last "." of the path, lower-cased; empty when
    // there is no ".". Directory separators are not considered.
    static std::string extensionOf(const std::string &path);

    // The readable extensions in byte order.
    static std::vector<std::string> getSupportedFileExtensions();
    static bool isExtensionSupportedFor(const std::string &path);
    // "*.ext" for each readable extension, separated by spaces.
    static std::string getFileFilter();
};

// The path as it may appear in a message: a NUL byte, which would cut a C
// text short, is shown as "\0".
std::string printablePath(const std::string &path);

}  // namespace kestrum
