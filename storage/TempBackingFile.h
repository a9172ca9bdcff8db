// Temporary backing files: their names under the temporary directory, their
// safe creation, and their close and removal (docs/storage.md, "Files").
//
// Names: a backing file with no temporary directory, "/tmp/file" and six
// characters from [0-9A-Za-z]; otherwise "d/T-P-S-N" or, with a tag,
// "d/T-P-S-H-N", then "." and the extension when one is given (d the
// directory, /tmp for tempName without one; T wall-clock seconds; P-S the
// stamp of the folder's naming state, TempNames.h; H the tag's hash; N the
// naming state's counter). Every name is created exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), a name that exists already being
// passed over, and listed among the folder's own files (OwnFiles). A name
// that cannot be created because its directory is missing fails with the
// reason the directory cannot be made, when there is one, as its making at
// start-up did (prepareDirectory).
//
// A temporary backing file belongs to the store that created it: closed and
// removed when its owner closes it or lets it go (through the folder's
// removal list when it has one, FileRemovals.h), and listed meanwhile in
// the exit paths' record of its folder (FileCloseCallbacks), which closes
// and removes whatever is still there when the process ends or a session is
// replaced.
#pragma once

#include "foundation/Result.h"
#include "storage/BackingFile.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/OpenDescriptors.h"
#include "storage/ServerMark.h"
#include "storage/TempNames.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

class FileRemovals;

class TempBackingFile {
public:
    ~TempBackingFile();
    TempBackingFile(const TempBackingFile &) = delete;
    TempBackingFile &operator=(const TempBackingFile &) = delete;

    const std::string &path() const { return path_; }
    BackingFile &file() { return *file_; }
    bool isClosed() const { return closed_; }

private:
    friend class TempBackingFileFn;
    TempBackingFile(std::string path, std::unique_ptr<BackingFile> file, std::shared_ptr<FileRemovals> removals,
                    const std::weak_ptr<FileCloseCallbacks> &closes);

    std::string path_;
    std::unique_ptr<BackingFile> file_;
    std::shared_ptr<FileRemovals> removals_;  // none: removed at once
    bool closed_ = false;
    CloseListing listing_;  // in the exit paths' record, when the folder has one
};

class TempBackingFileFn {
public:
    using Dir = TempFolder;

    // A name made by tempName, and why its file could not be created.
    struct Name {
        std::string path;
        std::optional<foundation::Failed> failure;
    };
    // Makes a new name and creates an empty file of that name (mode 0600),
    // which the caller then opens without re-creating it. With no directory
    // the name is made under /tmp in the same form, so that it keeps its
    // extension. Where the file cannot be created (unwritable or missing
    // directory) the name comes with the failure in a writer's words, of
    // kind FailedToWriteFile: "Failed to write file "<name>": <system's
    // reason>", with the system's code (a full disk's ENOSPC).
    static Name tempName(const Dir &tempDir, const std::optional<std::string> &tag = std::nullopt,
                         const std::optional<std::string> &extension = std::nullopt);

    // Names and creates a backing file, opens it (counted on the folder's
    // list of open descriptors), lists it in the folder's exit paths' record
    // (when it has one) and counts
    // it in the folder's tally when the folder carries one. Raises the
    // backing file's open failure text, a general failure of its kind
    // (BackingFile::adopt; FailedToWriteFile for a file that could not be
    // created), when a file in a named directory cannot be created or opened.
    static std::shared_ptr<TempBackingFile> create(const Dir &tempDir);

    // Closes the backing file and removes it from disk, or, when its folder
    // has a removal list, hands it to the list, which removes it in steps. A
    // failed removal is logged as a warning and otherwise ignored. A second
    // close does nothing.
    static void close(TempBackingFile &file);

    // The name of a folder of a removal list in a directory (FileRemovals.h),
    // "removing-P-S-K": P-S the stamp of the files' names, K telling apart
    // the folders of one server in one directory.
    static std::string removalFolderName(const Stamp &stamp, int64_t k);

    // Hands to the removal list the files in the directory named by servers
    // that have ended, and returns how many (docs/storage.md, "Stale
    // files"). A stamp's regular files, and those of its removal folders,
    // are taken only while its mark (ServerMark.h) is there, is a mark as a
    // server makes it (a regular file, empty, of this user, with no
    // permission for group or others) and is held by nobody: the sweep then
    // holds it until it has taken the names, and removes it. Everything else
    // is left, whatever its name; so is an entry that cannot be looked at or
    // moved, with a WARNING line giving the system's reason.
    static int64_t removeStaleFiles(const std::string &tempDir, FileRemovals &removals);

    // Claims a stamp for this server's names in the named temporary
    // directory: makes its mark (ServerMark.h) exclusively and locks it, and
    // sets the stamp of `names`. Its own stamp first; when another server
    // has that one (a server of the same process id and start time in
    // another pid namespace), the next of 63 others, its process id plus a
    // multiple of 2^22, which no process has. Nothing, after a WARNING line
    // with the system's reason, when no mark can be made: the stamp is
    // left the process's own.
    static std::optional<ServerMark> markServer(const std::string &tempDir, TempNames &names);

    // Makes a missing temporary directory and the missing folders above it,
    // as "mkdir -p" does, each private to the user (mode 0700); an existing
    // one is left as it is. The system's reason when one could not be made.
    static std::optional<std::string> makeDirectory(const std::string &tempDir);

    // Why a named temporary directory cannot take files (missing, not a
    // folder, not writable), in the system's words, or nothing when it can.
    static std::optional<std::string> unusableReason(const std::string &tempDir);

    // At start-up, before the first name is made: makes a missing named
    // temporary directory; reports one that cannot be made or cannot take
    // files, once, at ERROR with the system's reason; otherwise claims the
    // server's stamp for `names` (its mark kept by the removal list), hands
    // the files that servers no longer running left there to the removal
    // list and logs how many.
    static void prepareDirectory(const std::string &tempDir, TempNames &names, FileRemovals &removals);

    // The 32-bit hash of a tag used in names: h = 33 h + c + 720 over the
    // bytes from last to first.
    static uint32_t tagHash(std::string_view tag);
};

}  // namespace storage
