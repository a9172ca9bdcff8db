// Work that failed for lack of room in the temporary folder, and the one
// rule of when it goes again. The rule, its waits and bounds, and why:
// docs/storage.md, "Work that failed for lack of room".
//
// A failure whose code is ENOSPC or EDQUOT, whatever its words, keeps a
// NoRoom record; any other failure keeps none. A round opens at its
// longest wait whatever the readings say, and sooner once the folder could
// give the server more room than the least it could since the failure (its
// free bytes, or a quota's room, plus the bytes of the server's own files:
// the server's own writing and freeing leave the sum as it is).
#pragma once

#include "foundation/Clock.h"
#include "foundation/Result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// What the rule keeps of the room since one failure (Room::noRoom): shared
// by the copies of its record, read and written by the rule alone.
struct RoomWatch;

// A work that failed for lack of room: the failure as it came (answered and
// raised again while it waits), its streak, the rule's watch, and whether
// its round has opened and the work has gone again (it keeps the record
// until it succeeds).
struct NoRoom {
    foundation::Failed failure;
    int64_t streak = 1;
    // Of the streak, the rounds that went while the folder may have had
    // room: the first going and the rounds the room brought (a round opened
    // at its longest wait, no room seen, tells nothing of the room).
    int64_t tried = 1;
    std::shared_ptr<RoomWatch> watch;
    bool went = false;
};

// The record of a work that goes again in its round: kept until it succeeds.
NoRoom wentAgain(NoRoom record);

class Room {
public:
    static constexpr int64_t second = 1'000'000'000;  // nanoseconds
    // The room is read at most once in this time.
    static constexpr int64_t lookInterval = second / 4;
    // The waits of the rule: after k failing rounds in a row, j of them
    // tried, the round opens at the latest waits[k] after the failure, and
    // at the soonest waits[j - 1], or `soonestCap` when that is less.
    static constexpr std::array<int64_t, 4> waits = {second / 2, 4 * second, 16 * second, 60 * second};
    static constexpr int64_t soonestCap = 32 * second;

    // `quotaRoom`: none, or one that cannot tell, leaves an exhausted quota
    // to the free bytes' readings and the waits. `ownBytes`: the bytes the
    // server's own files hold in the folder, nothing while they cannot be
    // told (none: nothing counted).
    explicit Room(FreeBytesFn freeBytes, FreeBytesFn quotaRoom = {}, FreeBytesFn ownBytes = {});
    ~Room();
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

    // The free bytes now (a fresh reading).
    std::optional<int64_t> freeBytes();

    // The record of a work that failed with `failure`, when that is a lack
    // of room; nothing for any other failure. `before`: the record the work
    // had: the one it went again with (its streak goes on), or the one it
    // still waits with (a failure while it waits is the same round).
    std::optional<NoRoom> noRoom(const foundation::Failed &failure, const foundation::ClockFn &clock,
                                 const NoRoom *before = nullptr);

    // Whether the work may go again: its round has opened, or opens now by
    // the rule. Asking says the work is wanted.
    bool mayGoAgain(const NoRoom &failed, const foundation::ClockFn &clock);

    // The work that waits with `failed` is not wanted for now (a pane of a
    // view left): it keeps its streak, but room that comes meanwhile ends
    // it, and wanted again it goes at once.
    void unwanted(const NoRoom &failed);
    // Whether a work waits unwanted for room that has not come: the room
    // must then be read now and then (`watch`), though nobody asks.
    bool watching();
    // Reads the room for every work that waits, unless it was read less
    // than a look interval ago.
    void watch(const foundation::ClockFn &clock) { look(clock(), false); }

    // The work that waits with `failed` answers its failure again to a work
    // that needs it, raising it (foundation::raise): the next failure
    // recorded, when it is this one as the reader caught it, waits in the
    // same round.
    void answer(NoRoom failed);

    // When the next round opens after the failure: at the latest, after
    // `streak` failing rounds in a row, and at the soonest, after `tried`.
    static int64_t longest(int64_t streak);
    static int64_t shortest(int64_t tried);
    // How much more room than the least it could give the folder must show,
    // by the free bytes (or quota's room) of that least: 1 MiB, or a
    // sixteenth of them when that is more.
    static int64_t slack(int64_t room);

    // How many times the room was read.
    int64_t readings() const { return readings_; }

private:
    // Reads the room for every work that waits, unless it was read less
    // than a look interval ago (`always`: whatever the time).
    void look(int64_t now, bool always);
    std::optional<int64_t> read(const FreeBytesFn &source);

    FreeBytesFn freeBytes_;
    FreeBytesFn quotaRoom_;
    FreeBytesFn ownBytes_;
    std::vector<std::weak_ptr<RoomWatch>> watches_;  // of the works that wait
    std::optional<NoRoom> answer_;  // answered again, as caught, until the next failure recorded
    std::optional<int64_t> lookedAt_;
    int64_t readings_ = 0;
};

}  // namespace storage
