// The exceptions of the native library: one type, NativeException, carrying
// the kind of the failure and its finished message, returned by what(). The
// named classes below only build the message of their kind. The C interface
// catches them in one place (NativeAbort.h for handles that are made or not,
// AudioFiles for the audio streams) and turns them into its own reports.
#pragma once

#include <exception>
#include <string>

namespace kestrum {

enum class NativeFailureKind {
    FileNotFound,
    FailedToWriteFile,
    FileReadFailed,
    FileOperationFailed,
    InvalidFileFormat,  // a file that is there but cannot be decoded
    UnknownFileType,    // no reader or writer for the file's extension
    UnknownThing,
    UnknownTag,
    InvalidArgument,      // a count or length the interface refuses
    InvalidSize,          // a transform of negative size
    InvalidChannelCount,  // a resampler of fewer than one channel
    ImplementationError,  // the library underneath could not make its object
    Other,                // anything that is not a native exception
};

class NativeException : public virtual std::exception {
public:
    NativeException(NativeFailureKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

    NativeFailureKind kind() const noexcept { return m_kind; }
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    NativeFailureKind m_kind;
    std::string m_message;
};

// The code a failed construction writes after "caught exception ": 0 for an
// invalid size or an implementation error, 1 for an invalid channel count;
// -1 for the kinds that are reported by their message instead.
int constructionCode(NativeFailureKind kind) noexcept;

class FileNotFound : public NativeException {
public:
    explicit FileNotFound(const std::string &file);
};

class FailedToWriteFile : public NativeException {
public:
    explicit FailedToWriteFile(const std::string &file);
    // For a write that failed with a known cause (a full disk, say):
    // "Failed to write to file "<file>": <reason>".
    FailedToWriteFile(const std::string &file, const std::string &reason);
};

class FileReadFailed : public NativeException {
public:
    explicit FileReadFailed(const std::string &file);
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
