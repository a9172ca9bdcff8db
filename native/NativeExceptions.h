// The exceptions of the native library: one type, NativeException, a
// foundation::Failure carrying the kind of the failure (one of the system's
// kinds, foundation/Failure.h) and its finished message, returned by what().
// The named classes below only build the message of their kind. The C
// interface catches them in one place (NativeAbort.h for handles that are
// made or not, AudioFiles for the audio streams) and turns them into its own
// reports.
#pragma once

#include "foundation/Failure.h"

#include <string>

namespace kestrum {

using foundation::FailureKind;

class NativeException : public foundation::Failure {
public:
    NativeException(FailureKind kind, std::string message, int errnum = 0)
        : Failure(kind, std::move(message), errnum) {}
};

// The code a failed construction writes after "caught exception ": 0 for an
// invalid size or an implementation error, 1 for an invalid channel count;
// -1 for the kinds that are reported by their message instead.
int constructionCode(FailureKind kind) noexcept;

class FileNotFound : public NativeException {
public:
    explicit FileNotFound(const std::string &file);
};

class FailedToWriteFile : public NativeException {
public:
    explicit FailedToWriteFile(const std::string &file);
    // For a write that failed with a known cause (a full disk, say): the
    // same text with the reason after it, "Failed to write file "<file>":
    // <reason>", as the storage layer words its own write failures, and the
    // system's code of that cause (ENOSPC) when there is one.
    FailedToWriteFile(const std::string &file, const std::string &reason, int errnum = 0);
};

class FileReadFailed : public NativeException {
public:
    explicit FileReadFailed(const std::string &file);
    // For a file that is there but cannot be read (its permissions, a
    // folder, a link to nothing): the same text with the system's reason
    // after it, "Failed to read file "<file>": <reason>", as the write
    // failures give theirs.
    FileReadFailed(const std::string &file, const std::string &reason);
};

class FileOperationFailed : public NativeException {
public:
    FileOperationFailed(const std::string &file, const std::string &operation);
    FileOperationFailed(const std::string &file, const std::string &operation, const std::string &reason);
};

class InvalidFileFormat : public NativeException {
public:
    InvalidFileFormat(const std::string &file, const std::string &reason);
};

class UnknownFileType : public NativeException {
public:
    explicit UnknownFileType(const std::string &file);
};

class UnknownThingException : public NativeException {
public:
    explicit UnknownThingException(const std::string &identifier);
};

class UnknownTagException : public NativeException {
public:
    explicit UnknownTagException(const std::string &tag);
};

}  // namespace kestrum
