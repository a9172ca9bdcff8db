// Work that failed for lack of room in the temporary folder, and the one
// test of whether it may be done again.
//
// A decode cache, a region's analysis or drawing, the reference's salient
// moments and tuning and an alignment that could not write for want of
// room (the system's ENOSPC, which a short write on a full disk reports
// too, or EDQUOT, carried by the failure as its code: foundation::Failure::
// errnum) keep a NoRoom record: the reason of the time it failed and the
// room it had. It is done again only once the folder has more room than
// that (Room::grown) and the work is wanted again; until then whatever needs
// it is answered with the reason at once, so a work that cannot fit never
// fills the disk again and again. Any other failure (a file-size limit, a
// damaged file) keeps no record: the next use simply tries again.
//
// The room is what the work could write into: the free bytes of the
// folder's file system (or, after an exhausted quota that can be read, the
// bytes left under the quota) and what the work's own files hold, which
// come back to it when it is done again. What is on its way out (files on
// the removal list, the files of released work) is not room until it has
// come back as free bytes: a work that failed while the disk was full of
// another's files being let go is done again once they have gone. A work
// that fails for lack of room again, after it was done again, must wait for
// more than the room it needed the time before, by a step that doubles with
// every failure in a row (2, 4, 8, ... MiB): a disk that frees a few
// megabytes now and then starts only a few retries, and its own old files
// coming back start none. Room that stays is another matter: once the folder
// has had more than the work's room (with its old files) for
// `Room::steadyTime` in a row, the work is done again, however often a disk
// that came and went made it fail before.
//
// The free bytes come from one function over the folder (statvfs by
// default; tests give their own, as they give their own clock), the quota's
// room from another, and the test of growth reads them at most once every
// `Room::testInterval` of the caller's clock, however often it is asked, and
// never answers a work with a reading taken before its own writes.
#pragma once

#include "foundation/Clock.h"
#include "foundation/Result.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace storage {

// The bytes free for an unprivileged user in a folder's file system, or
// the bytes left under a quota, or nothing when the system cannot tell.
using FreeBytesFn = std::function<std::optional<int64_t>()>;

// statvfs of `folder` (/tmp when none).
FreeBytesFn statvfsFreeBytes(std::optional<std::string> folder);

// The bytes the process may still write in `folder` (/tmp when none) under
// the quotas of its file system: of the user, group and project quotas that
// are set, the least room left under the hard limit (or under a soft limit
// whose grace has run out). Nothing where no quota can be read (a kernel or
// file system without quotas, or none set).
FreeBytesFn quotaRoom(std::optional<std::string> folder);

// Whether a system error code tells of a lack of room: a full disk
// (ENOSPC) or an exhausted quota (EDQUOT).
bool forLackOfRoom(int errnum);

// A work that failed for lack of room.
struct NoRoom {
    std::string reason;  // the failure's text, as answered when it failed
    int errnum = 0;      // its code (ENOSPC or EDQUOT), to raise it again with
    int64_t room = 0;    // the room it had (see Room::noRoom)
    // A work that failed so again: the room it must have more than, and the
    // step that set it (0 for a first failure), and the room that, had for
    // steadyTime in a row, is enough (0 for a first failure).
    int64_t beyond = 0;
    int64_t step = 0;
    int64_t steady = 0;
    // Whether the room is the quota's (an exhausted quota that could be
    // read); the disk's free bytes otherwise.
    bool quota = false;
    // What the work's own files held when the room was read, and the number
    // of that reading: a later reading answers the work only while its own
    // bytes are no more (it wrote nothing since).
    int64_t own = 0;
    int64_t reading = 0;
};

// A work done again after a failure for lack of room: the room its record
// asked for (which the folder then had), the step by which a failure again
// asks for more, and what the files of the work before it held (let go as
// it was done again, they come back to the folder).
struct Redone {
    int64_t passed = 0;
    int64_t step = 0;
    int64_t own = 0;
};

// A work's standing with the room across its retries: the record of the
// failure it waits after (none while it may run), and how it was last done
// again (none before its first retry).
struct RoomRetry {
    std::optional<NoRoom> waits;
    std::optional<Redone> redone;
};

class Room {
public:
    static constexpr int64_t testInterval = 250'000'000;  // nanoseconds
    static constexpr int64_t steadyTime = 2'000'000'000;    // nanoseconds

    // `quotaRoom`: none, or one that cannot tell, makes a quota wait on the
    // free bytes as a full disk does.
    explicit Room(FreeBytesFn freeBytes, FreeBytesFn quotaRoom = {});

    // The free bytes now (a fresh reading, which later tests may reuse).
    std::optional<int64_t> freeBytes();

    // The record of a work that failed with `failure`, when that is a lack
    // of room; nothing for any other failure. Its room: the free bytes now
    // (the bytes left under the quota, for an exhausted quota that can be
    // read) and `own`, what its own files hold. A work done again after such
    // a failure (`redone`) must then have more than the room it passed by
    // the step, or more than its room and its old files' for steadyTime. A
    // room that cannot be read counts as 0.
    std::optional<NoRoom> noRoom(const foundation::Failed &failure, int64_t own = 0,
                                 const std::optional<Redone> &redone = std::nullopt);

    // What a work that failed so must have more than: its room and the
    // slack, and for a failure again what it passed the time before and the
    // step.
    static int64_t needs(const NoRoom &failed);
    // A work done again after `failed`, whose old files held `own`: what it
    // passed, and the step of a failure again (2 MiB after a first failure,
    // twice the last after one again).
    static Redone redone(const NoRoom &failed, int64_t own = 0);

    // Whether the work may be done again: its room now (the free bytes, or
    // the quota's, and `own`, what its own files hold now) is more than it
    // needs, or, after a failure again, has been more than its steady room
    // at every reading for steadyTime. The free bytes move a little all the
    // time (the other work's writes, a store's last buffer): a folder that
    // has a few blocks more than it had has no room yet for work that took
    // all it had, and trying then only fails again. A room that cannot be
    // read is no growth. The
    // last reading of the same kind answers when it is less than
    // testInterval old by `clock`, was taken after the work's record and
    // the work's own bytes are no more than then (it wrote nothing since);
    // otherwise the room is read anew.
    bool grown(const NoRoom &failed, const foundation::ClockFn &clock, int64_t own = 0);

    // How many times the free bytes and the quota's room were read.
    int64_t readings() const { return readings_; }

    // How much more than its room a work needs: 1 MiB, or a sixteenth of
    // the room when that is more.
    static int64_t slack(int64_t room);

private:
    struct Reading {
        std::optional<int64_t> bytes;
        int64_t number = 0;
        std::optional<int64_t> at;  // by the clock of the test that read it
    };
    // The last reading of a kind, and those of the tests before it over a
    // little more than steadyTime, newest last.
    struct Kind {
        Reading last;
        std::deque<Reading> recent;
    };
    Reading &read(bool quota, std::optional<int64_t> at = std::nullopt);
    // Whether every reading of the tests over the last steadyTime, and one
    // at its start, all taken after the work's record, gave more than its
    // steady room with `own`.
    static bool stayedAbove(const Kind &kind, const NoRoom &failed, int64_t own, int64_t now);

    FreeBytesFn freeBytes_;
    FreeBytesFn quotaRoom_;
    Kind free_;
    Kind quota_;
    int64_t readings_ = 0;
};

}  // namespace storage
