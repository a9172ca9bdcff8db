// Work that failed for lack of room in the temporary folder, and the one
// rule of when it goes again.
//
// A work that could not write for want of room (the system's ENOSPC, which
// a short write on a full disk reports too, or EDQUOT: the failure's code,
// foundation::Failure::errnum, whatever words were put round it) keeps a
// NoRoom record: the failure as it came and the round of retries it waits
// for. Until that round opens, whatever needs the work is answered with the
// failure at once. Any other failure keeps no record: the next use simply
// tries again.
//
// The rule is the folder's, one for every work that waits: they go again
// together, in rounds, so the folder is filled at most once a round however
// many works wait. After the k-th round in a row that met a lack of room
// (the first failure since the last round counts one), the next round opens
// at the latest `longest(k)` after that failure: 4, 16, then 60 s every
// time, whatever the free bytes read. The readings only bring it sooner, and
// never before `shortest(k)` (0.5, 4, 16, then 32 s): once the folder shows
// more room (free bytes, or the quota's room after an exhausted quota) than
// the least it showed since the failure (the reading as it failed
// included), by a slack; and, for a failure again, more than it showed as
// the last round opened: a work that went with that much room and failed
// needs more, and its own files, freed after it failed, give back only
// that. So room that comes at any moment is seen, a work that cannot fit is
// tried 3 times in the minute after its first failure and then once a
// minute, and no reading taken at an unlucky moment can hold a work past a
// minute once the disk has room. A streak ends when the works succeed: the
// idle work is complete with none of them waiting (`settled`), and the next
// failure starts a new one.
//
// The free bytes come from one function over the folder (statvfs by
// default; tests give their own, as they give their own clock), the quota's
// room from another; they are read at most once a `lookInterval` of the
// caller's clock, however often the rule is asked.
#pragma once

#include "foundation/Clock.h"
#include "foundation/Result.h"

#include <array>
#include <cstdint>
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

// A work that failed for lack of room: the failure as it came (answered and
// raised again while it waits) and the round of retries it waits for.
struct NoRoom {
    foundation::Failed failure;
    int64_t round = 0;
};

class Room {
public:
    static constexpr int64_t second = 1'000'000'000;  // nanoseconds
    // The room is read at most once in this time.
    static constexpr int64_t lookInterval = second / 4;
    // The waits of the rule (see above), by the failing rounds in a row:
    // after k, the next round opens at the latest waits[k] after the first
    // failure since the last round, and at the soonest waits[k - 1], or
    // `soonestCap` when that is less.
    static constexpr std::array<int64_t, 4> waits = {second / 2, 4 * second, 16 * second, 60 * second};
    static constexpr int64_t soonestCap = 32 * second;

    // `quotaRoom`: none, or one that cannot tell, leaves an exhausted quota
    // to the free bytes' readings and the waits.
    explicit Room(FreeBytesFn freeBytes, FreeBytesFn quotaRoom = {});

    // The free bytes now (a fresh reading).
    std::optional<int64_t> freeBytes();

    // The record of a work that failed with `failure`, when that is a lack
    // of room; nothing for any other failure.
    std::optional<NoRoom> noRoom(const foundation::Failed &failure, const foundation::ClockFn &clock);

    // Whether the work may go again: the round it waits for has opened, or
    // opens now by the rule.
    bool mayGoAgain(const NoRoom &failed, const foundation::ClockFn &clock);

    // The works succeeded: every work that is wanted is done and none waits
    // for room. The streak ends, unless a work still waits for its round;
    // the next failure is a first one.
    void settled();

    // After `streak` failing rounds in a row: when the next round opens at
    // the latest, and at the soonest, after the first failure since the
    // last round.
    static int64_t longest(int64_t streak);
    static int64_t shortest(int64_t streak);
    // How much more room than the least it showed the folder must show:
    // 1 MiB, or a sixteenth of that least when that is more.
    static int64_t slack(int64_t room);

    // The failing rounds in a row, the rounds opened, and how many times the
    // free bytes and the quota's room were read.
    int64_t streak() const { return streak_; }
    int64_t rounds() const { return rounds_; }
    int64_t readings() const { return readings_; }

private:
    // The works waiting for the next round: since when (the first failure
    // since the last round), whether a full disk or an exhausted quota (that
    // the quota's room is read for) is among them, the least room each kind
    // of reading showed since, and when the room was last read.
    struct Waiting {
        int64_t since = 0;
        bool disk = false;
        bool quota = false;
        std::optional<int64_t> leastFree;
        std::optional<int64_t> leastQuota;
        std::optional<int64_t> lookedAt;
    };
    bool roomCame(Waiting &w, int64_t now);
    std::optional<int64_t> read(const FreeBytesFn &source);

    FreeBytesFn freeBytes_;
    FreeBytesFn quotaRoom_;
    int64_t streak_ = 0;
    int64_t rounds_ = 0;
    std::optional<Waiting> waiting_;
    // The room read as the last round opened, while its streak lasts.
    std::optional<int64_t> openedFree_;
    std::optional<int64_t> openedQuota_;
    int64_t readings_ = 0;
};

}  // namespace storage
