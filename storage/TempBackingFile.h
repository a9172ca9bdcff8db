// Temporary backing files: their names under the temporary directory, their
// safe creation, and their close and removal.
//
// Names: with no temporary directory, "/tmp/file" and six characters from
// [0-9A-Za-z]; in a directory d, "d/T-P-N" or, with a tag, "d/T-P-H-N", then
// "." and the extension when one is given (T: wall-clock seconds, P: process
// id, H: hash of the tag, N: a process-wide counter). Every name is created
// on disk exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) with mode 0600; a name that
// exists already (a file or a planted symbolic link) is passed over for the
// next one, so the process never writes through a link it did not make.
#pragma once

#include "storage/BackingFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

class TempBackingFile {
public:
    const std::string &path() const { return path_; }
    BackingFile &file() { return *file_; }
    bool isClosed() const { return closed_; }

private:
    friend class TempBackingFileFn;
    TempBackingFile(std::string path, std::unique_ptr<BackingFile> file)
        : path_(std::move(path)), file_(std::move(file)) {}

    std::string path_;
    std::unique_ptr<BackingFile> file_;
    bool closed_ = false;
};

class TempBackingFileFn {
public:
    using Dir = std::optional<std::string>;

    // Makes a new name and creates an empty file of that name (mode 0600),
    // which the caller then opens without re-creating it. In a named directory
    // whose file cannot be created (missing or unwritable directory) the name
    // is returned all the same and the caller's open reports the error. With
    // no directory, a failure other than an existing name raises SysErr.
    static std::string tempName(const Dir &tempDir, const std::optional<std::string> &tag = std::nullopt,
                                const std::optional<std::string> &extension = std::nullopt);

    // Names and creates a backing file, opens both its channels and registers
    // its close-and-remove action with the file-close callbacks. Raises the
    // backing file's open failure text (a general failure) when a file in a
    // named directory cannot be created or opened.
    static std::shared_ptr<TempBackingFile> create(const Dir &tempDir);

    // Closes the backing file and removes it from disk. A failed removal is
    // logged as a warning and otherwise ignored. A second close does nothing.
    static void close(TempBackingFile &file);

    // The 32-bit hash of a tag used in names: h = 33 h + c + 720 over the
    // bytes from last to first.
    static uint32_t tagHash(std::string_view tag);
};

namespace detail {
// Sets the process-wide name counter; for tests of its overflow.
void setTempNameCounter(int64_t value);
}

}  // namespace storage
