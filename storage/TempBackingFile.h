// Temporary backing files: their names under the temporary directory, their
// safe creation, and their close and removal.
//
// Names: with no temporary directory, "/tmp/file" and six characters from
// [0-9A-Za-z]; in a directory d, "d/T-P-S-N" or, with a tag, "d/T-P-S-H-N",
// then "." and the extension when one is given (T: wall-clock seconds, P-S:
// the stamp of the folder's naming state, TempNames.h: the process id and
// its start time in clock ticks after boot, or the stamp the server claimed
// in their place, markServer; H: hash of the tag, N: the counter of the
// naming state, one for the server). The stamp's mark tells whether the
// server that made a file has ended (removeStaleFiles). Every name is
// created on disk exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) with mode 0600; a
// name that exists already (a file or a planted symbolic link) is passed over
// for the next one, so the process never writes through a link it did not
// make. A name that cannot be created because its named directory is
// missing fails with the reason the directory cannot be made, when there is
// one (no permission in the folder above it), as its making at start-up did
// (prepareDirectory), rather than with the directory's absence.
//
// A temporary backing file belongs to the store that created it: it is
// closed and removed when its owner closes it or lets it go (removed in
// steps by the folder's removal list when it has one, FileRemovals.h, which
// takes it while its descriptor is still open). While it lives
// it is listed in the exit paths' record of its folder (FileCloseCallbacks),
// when the folder has one, which closes and removes whatever is still there
// when the process ends or a session is replaced.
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
    // that have ended, and returns how many. A stamp's names are taken only
    // while its mark (ServerMark.h) is there, is a mark as a server makes it
    // (a regular file, empty, of this user, with no permission for group or
    // others) and is held by nobody: the sweep then holds it until it has
    // taken the names, and removes it. Everything else is left, whatever its
    // name: names of a stamp without such a mark (nothing says a server made
    // them), of a running server (this one included), and a file at a
    // mark's name that is not a mark. The list moves the files into its
    // folder at once and its steps free them in processes of their own, as
    // any file let go. Only names of the forms above are considered (every
    // number as the names write it: digits only, no leading zero, at most
    // 2^63 - 1; any other name is not ours), and only regular files; a
    // folder of a removal list of such a server loses its regular files
    // (counted) to the list, which then has it removed. An entry that cannot
    // be looked at or moved is left, with a WARNING line giving the system's
    // reason, and so is a folder that keeps it.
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
