// The bound on descriptors held open by the stores and audio readers. Every
// holder of a descriptor that it can give up and take again later (a backing
// file, a direct audio reader) joins a list of open holders when it opens
// and is moved to its head whenever it is used. Before a holder opens, the
// holders least recently used give their descriptors up until the new ones
// fit under the list's cap, so the holders of one list never hold more than
// `cap` of them, whatever the number of recordings and stores.
//
// The application state owns the list (beside the temporary folder, see
// TempFolder) and hands it to whatever opens a holder; each holder keeps a
// share of its list, so a list lives as long as its last holder.
#pragma once

#include "foundation/ReleasedWork.h"
#include "storage/Room.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace storage {

struct AccessNumbers;
class DescriptorHolder;
class FileCloseCallbacks;
class FileRemovals;
class TempFileTally;
struct TempNames;

class OpenDescriptors {
public:
    // A list with the cap of this process: 160, or half the process's limit
    // on open files when that is lower, so that the streams, pipes and log
    // files of the rest of the process still fit. The limit is read when the
    // cap is first needed.
    OpenDescriptors() = default;
    // A list with the given cap (at least 1).
    explicit OpenDescriptors(int64_t cap);
    OpenDescriptors(const OpenDescriptors &) = delete;
    OpenDescriptors &operator=(const OpenDescriptors &) = delete;

    // The cap of the process's open-file limit, as the default list takes it.
    static int64_t processCap();

    // Descriptors the holders of this list may keep open at once.
    int64_t cap();

    // Makes room for `count` more descriptors of `holder` (which is not open
    // yet) by releasing the least recently used holders, then records the
    // holder as open and most recently used.
    void opening(DescriptorHolder &holder, int64_t count);
    // Releases the least recently used holders until `count` more
    // descriptors fit under the cap.
    void makeRoom(int64_t count);
    // Moves an open holder to the head of the list.
    void used(DescriptorHolder &holder);
    // Takes a holder that has closed its descriptors off the list.
    void closed(DescriptorHolder &holder);

    // Descriptors held now.
    int64_t held() const { return held_; }

private:
    int64_t cap_ = 0;  // 0 until the process's limit is read
    std::list<DescriptorHolder *> holders_;  // most recently used first
    int64_t held_ = 0;
};

// A holder of descriptors it can close when asked and reopen on demand,
// counted on the list it was made with.
class DescriptorHolder {
public:
    explicit DescriptorHolder(std::shared_ptr<OpenDescriptors> list);
    DescriptorHolder(const DescriptorHolder &) = delete;
    DescriptorHolder &operator=(const DescriptorHolder &) = delete;
    virtual ~DescriptorHolder() { list_->closed(*this); }

    // Gives the descriptors up (releasing whatever depends on them) so that
    // the next use reopens them. Must not raise: a failure is kept by the
    // holder and reported by its next use.
    virtual void release() noexcept = 0;

    // Whether the holder is on the list of open holders.
    bool isListed() const { return listed_; }
    // The list the holder counts on.
    OpenDescriptors &descriptors() const { return *list_; }
    const std::shared_ptr<OpenDescriptors> &sharedDescriptors() const { return list_; }

private:
    friend class OpenDescriptors;
    std::shared_ptr<OpenDescriptors> list_;
    bool listed_ = false;
    int64_t count_ = 0;
    std::list<DescriptorHolder *>::iterator at_;
};

// Where the stores put their temporary files (none: under /tmp) and the list
// that bounds the descriptors of the stores and readers opened with it. The
// server makes one at start-up, in its context (state/ServerContext.h), and
// every store and reader of the session is opened with a copy of it; one
// made from a bare path gets a list of its own (tests and benchmarks, which
// have no session), so that is never implicit: a caller that has a session
// passes the session's folder on. A folder may also carry a tally
// (storage/TempFileTally.h) that counts the backing files created through
// it, so that an owner of stores knows what they hold on disk.
//
// The folder also carries the server's naming state of temporary files, the
// instance numbers of its audio accesses (AccessNumbers.h) and a weak
// reference to its exit paths' record (FileCloseCallbacks.h), owned by the
// server's context: the files, removal lists and audio readers made through
// the folder list themselves there. A folder from a bare path has naming
// state and instance numbers of its own and no record.
struct TempFolder {
    TempFolder();
    explicit TempFolder(std::string folder);
    explicit TempFolder(std::optional<std::string> folder);
    // The folder with the given list (a list of its own when null).
    TempFolder(std::optional<std::string> folder, std::shared_ptr<OpenDescriptors> list);

    std::optional<std::string> path;
    std::shared_ptr<OpenDescriptors> descriptors;  // never null
    std::shared_ptr<TempFileTally> tally;          // none: nothing counted
    std::shared_ptr<FileRemovals> removals;        // none: files removed at once
    std::shared_ptr<TempNames> names;              // never null
    std::shared_ptr<AccessNumbers> accesses;       // never null
    std::weak_ptr<FileCloseCallbacks> closes;      // none: nothing listed
    // The free bytes of the folder's file system and the rule of when the
    // work that failed for lack of room goes again (Room.h): one for the
    // folder and its copies, made with the folder (and for a folder of
    // another path, withPath), which counts the files made under its names
    // as the server's own (OwnFiles, TempNames.h). Never null.
    std::shared_ptr<Room> room;
    // Where the in-memory stores made through the folder hand their columns
    // when they end, to be freed in slices between requests
    // (foundation/ReleasedWork.h); none: freed at once.
    std::weak_ptr<foundation::ReleasedWork> released;

    // The folder's path, or `none` when there is no folder.
    std::string pathOr(const std::string &none) const { return path.value_or(none); }
    // The same list, names, instance numbers and record with another folder
    // (no tally, no removal list), and a room of its own over it.
    TempFolder withPath(std::optional<std::string> folder) const;
    // The same folder and list, counting the backing files made through it
    // in `counted`.
    TempFolder withTally(std::shared_ptr<TempFileTally> counted) const {
        TempFolder f = *this;
        f.tally = std::move(counted);
        return f;
    }
    // The same folder and list, whose backing files, once let go, are
    // removed in steps by `list` (FileRemovals) rather than at once; a list
    // made with the folder's names counts the files it takes among the
    // folder's own.
    TempFolder withRemovals(std::shared_ptr<FileRemovals> list) const {
        TempFolder f = *this;
        f.removals = std::move(list);
        return f;
    }
    // The same folder, whose files, removal lists and readers list
    // themselves in `record`, which the caller owns.
    TempFolder withCloses(std::weak_ptr<FileCloseCallbacks> record) const {
        TempFolder f = *this;
        f.closes = std::move(record);
        return f;
    }
    // The same folder, whose free bytes are read through `freeBytes`
    // instead of statvfs (tests), with a Room of its own that its copies
    // share, which counts nothing as the server's own.
    TempFolder withFreeBytes(FreeBytesFn freeBytes) const {
        TempFolder f = *this;
        f.room = std::make_shared<Room>(std::move(freeBytes));
        return f;
    }
    // The same folder, whose in-memory stores hand their columns to `list`
    // when they end, which the caller owns.
    TempFolder withReleased(std::weak_ptr<foundation::ReleasedWork> list) const {
        TempFolder f = *this;
        f.released = std::move(list);
        return f;
    }
    // The bytes free for an unprivileged user in the folder (under /tmp when
    // there is none), or nothing when the system cannot tell: a fresh
    // reading through `room`.
    std::optional<int64_t> freeBytes() const { return room->freeBytes(); }
    // The bytes the server's own files made through the folder and its
    // copies take on the disk (their blocks, as du counts them: OwnFiles).
    int64_t ownBytes() const;

private:
    // A Room over the folder's file system that counts the files made
    // under its names.
    static std::shared_ptr<Room> roomOf(const TempFolder &f);
};

}  // namespace storage
