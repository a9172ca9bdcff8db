// Work that failed for lack of room in the temporary folder, and the one
// test of whether it may be done again.
//
// A decode cache, a region's analysis or the reference's salient moments
// and tuning that could not write for want of room (the system's "No space
// left on device" or "Disk quota exceeded", a short write on a full disk)
// keeps a NoRoom record: the reason of the time it failed and the room it
// had, the folder's free bytes once its own partial files were gone. It is
// done again only once the folder has more room than that (Room::grown) and
// the work is wanted again; until then whatever needs it is answered with
// the reason at once, so a work that cannot fit never fills the disk again
// and again. Any other failure (a file-size limit, a damaged file) keeps
// no record: the next use simply tries again.
//
// The free bytes come from one function over the folder (statvfs by
// default; tests give their own, as they give their own clock), and the
// test of growth reads it at most once every `Room::testInterval` of the
// caller's clock, however often it is asked.
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

// The bytes free for an unprivileged user in a folder's file system, or
// nothing when the system cannot tell.
using FreeBytesFn = std::function<std::optional<int64_t>()>;

// statvfs of `folder` (/tmp when none).
FreeBytesFn statvfsFreeBytes(std::optional<std::string> folder);

// Whether a failure's text tells of a lack of room: the system's reason of
// a full disk ("[nospc]", which a short write on a full disk reports too)
// or an exhausted quota ("[dquot]").
bool forLackOfRoom(std::string_view reason);

// A work that failed for lack of room.
struct NoRoom {
    std::string reason;  // the failure's text, as answered when it failed
    int64_t room = 0;    // the free bytes it had to grow into
};

class Room {
public:
    static constexpr int64_t testInterval = 250'000'000;  // nanoseconds

    explicit Room(FreeBytesFn freeBytes);

    // The free bytes now (a fresh reading, which later tests may reuse).
    std::optional<int64_t> freeBytes();

    // The record of a work that failed with `reason`, when that is a lack
    // of room: the room is the free bytes now and `ownBytes`, what the
    // work's own files still hold (they go when it is done again). Nothing
    // for any other failure. A folder whose free bytes cannot be read
    // records 0.
    std::optional<NoRoom> noRoom(const std::string &reason, int64_t ownBytes = 0);

    // Whether the work may be done again: the free bytes and `ownBytes`
    // are more than its room by more than the slack. The free bytes move a
    // little all the time (the other work's writes, the removal list's
    // steps, a store's last buffer): a folder that has a few blocks more
    // than it had has no room yet for work that took all it had, and
    // trying then only fails again. Reads the free bytes only when `clock` shows
    // testInterval since the last reading (or there was none), or when
    // `ownBytes` are more than at the last reading (a cache decoded on since
    // takes more of the disk); otherwise the last reading answers. Unknown
    // free bytes are no growth.
    bool grown(const NoRoom &failed, const foundation::ClockFn &clock, int64_t ownBytes = 0);

    // How many times the free bytes were read.
    int64_t readings() const { return readings_; }

    // How much more than its room a work needs: 1 MiB, or a sixteenth of
    // the room when that is more.
    static int64_t slack(int64_t room);

private:
    std::optional<int64_t> read();

    FreeBytesFn freeBytes_;
    std::optional<int64_t> last_;
    std::optional<int64_t> readAt_;  // by the clock of the last test that read
    int64_t ownAtReading_ = 0;       // the own bytes that test was given
    int64_t readings_ = 0;
};

}  // namespace storage
