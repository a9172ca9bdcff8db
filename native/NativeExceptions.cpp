/*
 * Builds the message text of each named native exception and maps failure kinds to the numeric
 * codes printed for failed constructions. Each constructor hands its kind and a finished message
 * to NativeException. File names and operation names are wrapped in double quotes, while
 * identifiers, tags and reasons are appended as they are.
 */
#include "native/NativeExceptions.h"

namespace kestrum {

namespace {

// The value between two double-quote characters, unescaped.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

// InvalidSize and ImplementationError share code 0, so the printed line does not tell them apart.
// The default branch gives -1 for every other kind, which makes reportFailedConstruction print the
// exception's message instead.
int constructionCode(FailureKind kind) noexcept {
    switch (kind) {
    case FailureKind::InvalidSize:
    case FailureKind::ImplementationError: return 0;
    case FailureKind::InvalidChannelCount: return 1;
    default: return -1;
    }
}

FileNotFound::FileNotFound(const std::string &file)
    : NativeException(FailureKind::FileNotFound, "File " + quoted(file) + " not found") {}

FailedToWriteFile::FailedToWriteFile(const std::string &file)
    : NativeException(FailureKind::FailedToWriteFile, "Failed to write file " + quoted(file)) {}

// errnum goes through to Failure unchanged. The one-argument form passes no errnum, so
// NativeException's default of 0 applies.
FailedToWriteFile::FailedToWriteFile(const std::string &file, const std::string &reason, int errnum)
    : NativeException(FailureKind::FailedToWriteFile, "Failed to write file " + quoted(file) + ": " + reason, errnum) {}

FileReadFailed::FileReadFailed(const std::string &file)
    : NativeException(FailureKind::FileReadFailed, "Failed to read file " + quoted(file)) {}

FileReadFailed::FileReadFailed(const std::string &file, const std::string &reason)
    : NativeException(FailureKind::FileReadFailed, "Failed to read file " + quoted(file) + ": " + reason) {}

// Delegates with an empty reason. The conditional below then adds no ": " suffix, so the message
// ends at the quoted file name, e.g. File operation "rename" failed for file "a.wav".
FileOperationFailed::FileOperationFailed(const std::string &file, const std::string &operation)
    : FileOperationFailed(file, operation, std::string()) {}

FileOperationFailed::FileOperationFailed(const std::string &file, const std::string &operation,
                                         const std::string &reason)
    : NativeException(FailureKind::FileOperationFailed, "File operation " + quoted(operation) + " failed for file " +
                                                     quoted(file) + (reason.empty() ? std::string() : ": " + reason)) {}

InvalidFileFormat::InvalidFileFormat(const std::string &file, const std::string &reason)
    : NativeException(FailureKind::InvalidFileFormat, "Invalid file format for file " + quoted(file) + ": " + reason) {}

UnknownFileType::UnknownFileType(const std::string &file)
    : NativeException(FailureKind::UnknownFileType, "Unknown file type for file " + quoted(file)) {}

// The identifier follows the colon without quotes, e.g. "Unknown thing: x". UnknownTagException
// builds its message the same way.
UnknownThingException::UnknownThingException(const std::string &identifier)
    : NativeException(FailureKind::UnknownThing, "Unknown thing: " + identifier) {}

UnknownTagException::UnknownTagException(const std::string &tag)
    : NativeException(FailureKind::UnknownTag, "Unknown tag: " + tag) {}

}  // namespace kestrum
