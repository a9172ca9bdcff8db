#include "native/NativeExceptions.h"

namespace kestrum {

namespace {

// The value between two double-quote characters, unescaped.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

FileNotFound::FileNotFound(const std::string &file) : NativeException("File " + quoted(file) + " not found") {}

FailedToWriteFile::FailedToWriteFile(const std::string &file)
    : NativeException("Failed to write file " + quoted(file)) {}

FailedToWriteFile::FailedToWriteFile(const std::string &file, const std::string &reason)
    : NativeException("Failed to write to file " + quoted(file) + ": " + reason) {}

FileReadFailed::FileReadFailed(const std::string &file) : NativeException("Failed to read file " + quoted(file)) {}

FileOperationFailed::FileOperationFailed(const std::string &file, const std::string &operation)
    : FileOperationFailed(file, operation, std::string()) {}

FileOperationFailed::FileOperationFailed(const std::string &file, const std::string &operation,
                                         const std::string &reason)
    : NativeException("File operation " + quoted(operation) + " failed for file " + quoted(file) +
                      (reason.empty() ? std::string() : ": " + reason)) {}

InvalidFileFormat::InvalidFileFormat(const std::string &file, const std::string &reason)
    : NativeException("Invalid file format for file " + quoted(file) + ": " + reason) {}

UnknownFileType::UnknownFileType(const std::string &file)
    : NativeException("Unknown file type for file " + quoted(file)) {}

UnknownThingException::UnknownThingException(const std::string &identifier)
    : NativeException("Unknown thing: " + identifier) {}

UnknownTagException::UnknownTagException(const std::string &tag) : NativeException("Unknown tag: " + tag) {}

}  // namespace kestrum
