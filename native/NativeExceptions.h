// The exceptions of the native library. Each carries its finished message,
// returned by what(); the C interface catches them as std::exception.
#pragma once

#include <exception>
#include <string>

namespace kestrum {

// Holds the message of one native exception.
class NativeException : public virtual std::exception {
public:
    const char *what() const noexcept override { return m_message.c_str(); }

protected:
    explicit NativeException(std::string message) : m_message(std::move(message)) {}

private:
    std::string m_message;
};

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
