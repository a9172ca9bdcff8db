// The record of a work that failed for lack of room and the rule of when
// such works go again: only a lack of room (by the failure's code, whatever
// its text) keeps a record; a work's round opens at the latest after waits
// that grow with every failing round in a row of that work and are capped,
// whatever the readings say, and sooner, but never before a shorter wait,
// when the folder could give the server more room than it could since the
// failure (its free bytes and the server's own files: the server's own
// freeing is no room come); the streak is the work's own and ends when it
// succeeds; an exhausted quota is watched by the quota's room; the room is
// read at most once a look interval however often the rule is asked.
#include "storage/FileCloseCallbacks.h"
#include "storage/FileRemovals.h"
#include "storage/OpenDescriptors.h"
#include "storage/Room.h"

#include "tests/support/CountingClock.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace {

using foundation::Failed;
using foundation::FailureKind;
using storage::NoRoom;
using storage::Room;

using storage_test::MiB;

constexpr int64_t second = Room::second;

Failed failure(int errnum, const char *text = "Fail: Failed to write file \"/t/1\": disk full") {
    return Failed{FailureKind::Fail, text, errnum};
}

// The free bytes a test sets, and the bytes the server's own files take.
struct Disk {
    std::shared_ptr<std::optional<int64_t>> free = std::make_shared<std::optional<int64_t>>(0);
    std::shared_ptr<int64_t> own = std::make_shared<int64_t>(0);
    storage::FreeBytesFn fn() const {
        return [f = free] { return *f; };
    }
    storage::FreeBytesFn ownFn() const {
        return [o = own] { return std::optional<int64_t>(*o); };
    }
    Room room() const { return Room(fn(), {}, ownFn()); }
};

// A clock the test moves.
struct Clock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(0);
    foundation::ClockFn fn() const {
        return [n = now] { return *n; };
    }
    void at(int64_t t) const { *now = t; }
};

// Asks the rule about `failed` every look interval from the clock's time on
// (`free` setting the free bytes at each time) until the round opens: the
// time it opens at, or none by `until`.
std::optional<int64_t> openedAt(Room &room, const NoRoom &failed, const Clock &clock, const Disk &disk,
                                const std::function<std::optional<int64_t>(int64_t)> &free, int64_t until) {
    for (int64_t t = *clock.now; t <= until; t += Room::lookInterval) {
        clock.at(t);
        *disk.free = free(t);
        if (room.mayGoAgain(failed, clock.fn())) return t;
    }
    return std::nullopt;
}

// The record of a work that went again in its round and failed again.
NoRoom failsAgain(Room &room, const NoRoom &record, const Clock &clock) {
    const NoRoom went = storage::wentAgain(record);
    return *room.noRoom(failure(ENOSPC), clock.fn(), &went);
}

// What makes a failure one for lack of room is its code: a reworded text
// keeps it, and a text that names the system's reason without the code is
// none.
TEST(RoomTest, OnlyALackOfRoomIsRecordedByItsCode) {
    struct Case {
        Failed failed;
        bool noRoom;
    };
    const Case cases[] = {
        {failure(ENOSPC), true},
        {failure(EDQUOT, "Fail: Decoding stopped at frame 9: quota"), true},
        {Failed{FailureKind::SysErr, "SysErr: No space left on device [nospc]", ENOSPC}, true},
        {failure(EFBIG, "Fail: Failed to write file \"/t/1\": SysErr: File too large [fbig]"), false},
        {failure(EIO, "Fail: Seek or read failed: SysErr: Input/output error [io]"), false},
        {failure(0, "Fail: Failed to write file \"/t/1\": SysErr: No space left on device [nospc]"), false},
    };
    const Clock clock;
    for (const Case &c : cases) {
        Room room([] { return std::optional<int64_t>(1000); });
        const std::optional<NoRoom> record = room.noRoom(c.failed, clock.fn());
        EXPECT_EQ(storage::forLackOfRoom(c.failed.errnum), c.noRoom) << c.failed.text;
        ASSERT_EQ(record.has_value(), c.noRoom) << c.failed.text;
        if (!record) continue;
        EXPECT_EQ(record->failure.text, c.failed.text);
        EXPECT_EQ(record->failure.errnum, c.failed.errnum);
        EXPECT_EQ(record->streak, 1);
        EXPECT_FALSE(room.mayGoAgain(*record, clock.fn())) << "not at once";
    }
}

// After each failing round in a row of a work the next opens at the latest
// after 4, 16, then 60 s, on a disk whose free bytes never change; and when
// the folder shows more room a second after the failure, no sooner than
// 0.5, 4, 16, then 32 s. A reading of a full disk taken at any moment
// cannot hold a round past the longest wait.
TEST(RoomTest, ARoundOpensWithinItsTwoWaitsWhateverTheReadings) {
    const int64_t longest[] = {4 * second, 16 * second, 60 * second, 60 * second, 60 * second};
    const int64_t shortest[] = {second / 2, 4 * second, 16 * second, 32 * second, 32 * second};
    for (const bool roomComes : {false, true}) {
        Disk disk;
        const Clock clock;
        Room room = disk.room();
        // The work's record, kept as it goes again and fails again.
        std::optional<NoRoom> record;
        for (int k = 0; k < 5; ++k) {
            const int64_t failedAt = *clock.now;
            *disk.free = 0;
            record = room.noRoom(failure(ENOSPC), clock.fn(), record ? &*record : nullptr);
            const NoRoom failed = *record;
            EXPECT_EQ(failed.streak, std::min(k + 1, 4));
            // Room comes a second after the failure and stays.
            const auto free = [&](int64_t t) { return roomComes && t >= failedAt + second ? 500 * MiB : 0; };
            const std::optional<int64_t> opened =
                openedAt(room, failed, clock, disk, free, failedAt + 120 * second);
            ASSERT_TRUE(opened) << k;
            const int64_t expected = roomComes ? std::max(shortest[k], second) : longest[k];
            EXPECT_GE(*opened - failedAt, expected) << "round " << k + 1 << (roomComes ? " with room" : "");
            EXPECT_LE(*opened - failedAt, expected + Room::lookInterval) << "round " << k + 1;
            EXPECT_TRUE(room.mayGoAgain(failed, clock.fn())) << "once open, it stays open";
            record = storage::wentAgain(*record);
        }
    }
}

// A round that opened at its longest wait, no room seen, and failed tells
// nothing of the room: the room another program gives back after it brings
// the next round as soon as after a first failure, while the longest wait
// grows (a decode cache whose disk stayed full past its first round goes
// again soon after the room comes). Rounds the room brought do put the
// next one off (above).
TEST(RoomTest, ARoundAtItsLongestWaitDoesNotPutOffTheRoomThatComesAfter) {
    Disk disk;
    const Clock clock;
    Room room = disk.room();
    NoRoom record = *room.noRoom(failure(ENOSPC), clock.fn());
    for (int k = 0; k < 2; ++k) {
        const int64_t failedAt = *clock.now;
        ASSERT_EQ(openedAt(room, record, clock, disk, [](int64_t) { return 0; }, failedAt + 60 * second),
                  failedAt + Room::longest(record.streak));
        clock.at(*clock.now + 2 * second / 5);
        record = failsAgain(room, record, clock);
    }
    EXPECT_EQ(record.streak, 3);
    EXPECT_EQ(record.tried, 1);
    const int64_t failedAt = *clock.now;
    const auto back = [&](int64_t t) { return t >= failedAt + 3 * second / 2 ? 300 * MiB : 0; };
    EXPECT_EQ(openedAt(room, record, clock, disk, back, failedAt + 60 * second), failedAt + 3 * second / 2);
    // Failing in the round the room brought, it waits longer for the next.
    *disk.free = 0;
    record = failsAgain(room, record, clock);
    EXPECT_EQ(record.streak, 4);
    EXPECT_EQ(record.tried, 2);
    const int64_t again = *clock.now;
    EXPECT_EQ(openedAt(room, record, clock, disk, [](int64_t) { return 300 * MiB; }, again + 60 * second),
              again + Room::shortest(2));
}

// The streak is the work's own: a work that had no record fails a first
// time whatever other works do, one that went again fails the next time of
// its own streak, and one that still waits (a decoding within its bound)
// fails in the same round. When the room comes, each work that waits goes
// once its own shortest wait is over, one reading serving them all: a work
// that cannot fit, on its third failing round, does not bring a new work's
// round later, nor does the new work bring its round sooner.
TEST(RoomTest, EachWorkGoesAgainByItsOwnStreak) {
    Disk disk;
    const Clock clock;
    Room room = disk.room();
    NoRoom cannotFit = *room.noRoom(failure(ENOSPC), clock.fn());
    // Its rounds open as another program frees 100 MiB, which it cannot
    // fit in.
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(openedAt(room, cannotFit, clock, disk, [](int64_t) { return 100 * MiB; }, 60 * second));
        *disk.free = 0;
        cannotFit = failsAgain(room, cannotFit, clock);
    }
    EXPECT_EQ(cannotFit.streak, 3);
    EXPECT_EQ(cannotFit.tried, 3);
    const int64_t thirdFailure = *clock.now;
    const NoRoom sameRound = *room.noRoom(failure(ENOSPC, "Fail: within its bound"), clock.fn(), &cannotFit);
    EXPECT_EQ(sameRound.streak, 3);
    EXPECT_EQ(sameRound.watch, cannotFit.watch);
    EXPECT_EQ(sameRound.failure.text, "Fail: within its bound");

    clock.at(thirdFailure + 10 * second);
    const NoRoom fresh = *room.noRoom(failure(ENOSPC), clock.fn());
    EXPECT_EQ(fresh.streak, 1) << "a work with no record of its own";
    // Another program frees 50 MiB a tenth of a second later, for good.
    const int64_t freshAt = *clock.now;
    const auto back = [&](int64_t t) { return t > freshAt ? 50 * MiB : 0; };
    EXPECT_EQ(openedAt(room, fresh, clock, disk, back, freshAt + 60 * second), freshAt + Room::shortest(1));
    const int64_t readings = room.readings();
    EXPECT_FALSE(room.mayGoAgain(cannotFit, clock.fn())) << "within its own shortest wait";
    EXPECT_EQ(room.readings(), readings) << "the reading of this look interval serves it";
    EXPECT_EQ(openedAt(room, cannotFit, clock, disk, back, thirdFailure + 60 * second),
              thirdFailure + Room::shortest(3));
}

// A work that cannot fit, failing 0.4 s into every round, is tried 2 times
// in the minute after its first failure and then once a minute on a disk
// that never has room, and so it is when its own 20 MiB, freed after each
// failure, come back as free bytes (they were the server's own); on a disk
// that another program frees a little for half of every second, at every
// soonest wait: 4 times in that minute and then every 32 s or so, and no
// more often when it frees a little only now and then, some rounds opening
// at their longest wait.
TEST(RoomTest, AWorkThatCannotFitIsTriedABoundedNumberOfTimesAnHour) {
    enum class Freeing { Full, OwnFilesFreed, Flickers, NowAndThen };
    struct Case {
        const char *what;
        Freeing disk;
        int inTheFirstMinute;
        size_t atMost;
        size_t atLeast;
    };
    const Case cases[] = {
        {"full", Freeing::Full, 2, 61, 58},
        {"its own files freed after each failure", Freeing::OwnFilesFreed, 2, 61, 58},
        {"another program's flicker", Freeing::Flickers, 4, 115, 100},
        {"another program's file freed for a moment every 7 s", Freeing::NowAndThen, 4, 115, 100},
    };
    for (const Case &c : cases) {
        Disk disk;
        const Clock clock;
        Room room = disk.room();
        std::vector<int64_t> rounds;
        int64_t failedAt = 0;
        const auto free = [&](int64_t t) -> std::optional<int64_t> {
            if (c.disk == Freeing::Flickers) return t % second < second / 2 ? 12 * MiB : 0;
            if (c.disk == Freeing::NowAndThen) return t % (7 * second) < second / 4 ? 12 * MiB : 0;
            const bool freed = c.disk == Freeing::OwnFilesFreed && t > failedAt;
            *disk.own = freed ? 0 : 20 * MiB;
            return freed ? 20 * MiB : 0;
        };
        *disk.free = free(0);
        NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
        while (const std::optional<int64_t> opened = openedAt(room, failed, clock, disk, free, 3600 * second)) {
            rounds.push_back(*opened);
            // It runs for 0.4 s, its files filling the disk, and fails again.
            failedAt = *opened + 2 * second / 5;
            clock.at(failedAt);
            *disk.free = free(failedAt);
            failed = failsAgain(room, failed, clock);
        }
        const auto within = [&](int64_t t) {
            return std::count_if(rounds.begin(), rounds.end(), [t](int64_t r) { return r <= t; });
        };
        EXPECT_EQ(within(60 * second), c.inTheFirstMinute) << c.what;
        EXPECT_LE(rounds.size(), c.atMost) << c.what;
        EXPECT_GE(rounds.size(), c.atLeast) << c.what;
    }
}

// A streak ends when its work succeeds, whatever else runs: the work
// drops its record, and its next failure is a first one, so that a short
// full-disk moment costs a short wait after four failing rounds in a row,
// however little room comes back. A work that is no longer wanted (its
// record dropped while it waited, its session ended) leaves nothing behind
// either.
TEST(RoomTest, AStreakEndsWhenItsWorkSucceeds) {
    Disk disk;
    const Clock clock;
    Room room = disk.room();
    std::optional<NoRoom> record;
    for (int k = 0; k < 4; ++k) {
        record = room.noRoom(failure(ENOSPC), clock.fn(), record ? &*record : nullptr);
        clock.at(*clock.now + 60 * second);
        ASSERT_TRUE(room.mayGoAgain(*record, clock.fn()));
        record = storage::wentAgain(*record);
    }
    EXPECT_EQ(record->streak, 4);
    record.reset();  // it succeeded
    std::optional<NoRoom> ended = room.noRoom(failure(ENOSPC), clock.fn());
    clock.at(*clock.now + 10 * second);
    ended.reset();  // its session ended while it waited
    clock.at(*clock.now + 20 * second);
    *disk.free = 0;
    const NoRoom fresh = *room.noRoom(failure(ENOSPC), clock.fn());
    EXPECT_EQ(fresh.streak, 1);
    const int64_t failedAt = *clock.now;
    const auto back = [&](int64_t t) { return t > failedAt ? 2 * MiB : 0; };
    EXPECT_EQ(openedAt(room, fresh, clock, disk, back, failedAt + 60 * second), failedAt + Room::shortest(1));
}

// Readings bring a round sooner and never hold it back past the longest
// wait: the room the folder could give (free bytes and the server's own
// files) is compared with the least it could since the failure, the
// reading taken as it failed included. A high reading as the work failed
// (another program's allocation not yet counted) does not stop the room
// that comes later from being seen; the failed work's own files, freed
// after it failed, are no room come, while another program's are, at once;
// and room that came at once and stayed, never seen to come, waits for the
// longest. After a failure again the same holds, whatever room the round
// before went with: a reading of more, taken as it opened while another
// program freed a little for a moment, does not hold back the room that
// comes later.
TEST(RoomTest, ReadingsBringARoundSoonerAndNeverHoldItBack) {
    struct Case {
        const char *what;
        // The free bytes and the server's own at a time after the failure.
        std::function<std::optional<int64_t>(int64_t)> free;
        std::function<int64_t(int64_t)> own;
        int64_t opens;
    };
    const auto none = [](int64_t) { return int64_t{0}; };
    const Case cases[] = {
        {"high as it failed, then full, then room at 3 s",
         [](int64_t t) { return t == 0 ? 200 * MiB : t < 3 * second ? 0 : 200 * MiB; }, none, 3 * second},
        {"its own 20 MiB freed after it failed", [](int64_t t) { return t == 0 ? 0 : 20 * MiB; },
         [](int64_t t) { return t == 0 ? 20 * MiB : 0; }, 4 * second},
        {"another's 20 MiB freed after it failed", [](int64_t t) { return t == 0 ? 0 : 20 * MiB; }, none,
         second / 2},
        {"room at once for good", [](int64_t) { return 200 * MiB; }, none, 4 * second},
        {"unknown", [](int64_t) { return std::optional<int64_t>(); }, none, 4 * second},
    };
    for (const Case &c : cases) {
        Disk disk;
        const Clock clock;
        Room room = disk.room();
        *disk.free = c.free(0);
        *disk.own = c.own(0);
        const NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
        const auto reading = [&](int64_t t) {
            *disk.own = c.own(t);
            return c.free(t);
        };
        EXPECT_EQ(openedAt(room, failed, clock, disk, reading, 10 * second), c.opens) << c.what;
    }
    struct Again {
        const char *what;
        // The free bytes `after` the failure again.
        std::function<int64_t(int64_t)> free;
        int64_t opens;
    };
    const Again again[] = {
        {"another's 200 MiB freed a tenth of a second after it",
         [](int64_t after) { return after == 0 ? 0 : 200 * MiB; }, Room::shortest(2)},
        {"another's 5 MiB, less than the round before went with",
         [](int64_t after) { return after == 0 ? 0 : 5 * MiB; }, Room::shortest(2)},
        {"no room", [](int64_t) { return int64_t{0}; }, Room::longest(2)},
    };
    for (const Again &a : again) {
        Disk disk;
        const Clock clock;
        Room room = disk.room();
        std::optional<NoRoom> record = room.noRoom(failure(ENOSPC), clock.fn());
        // The round opens as another program frees 100 MiB for a moment.
        ASSERT_EQ(openedAt(room, *record, clock, disk, [](int64_t t) { return t == 0 ? 0 : 100 * MiB; }, second),
                  second / 2);
        record = storage::wentAgain(*record);
        const int64_t failedAt = *clock.now;
        *disk.free = 0;
        record = room.noRoom(failure(ENOSPC), clock.fn(), &*record);
        EXPECT_EQ(openedAt(room, *record, clock, disk, [&](int64_t t) { return a.free(t - failedAt); },
                           failedAt + 20 * second),
                  failedAt + a.opens)
            << a.what;
    }
    // A slack of a sixteenth of the free bytes, at least 1 MiB.
    EXPECT_EQ(Room::slack(10 * MiB), MiB);
    EXPECT_EQ(Room::slack(64 * MiB), 4 * MiB);
}

// A work that waits while nobody wants it (a pane of a view left) keeps its
// record and its streak: shown again and again on a disk that never has
// room for it, its rounds come no sooner than if it had been shown all the
// while. Room that comes while it is not wanted (read for it, though nobody
// asks) ends its streak: wanted again, it goes at once, and its next
// failure, on a disk full for a moment, is a first one. Once that room came,
// it needs watching no more.
TEST(RoomTest, RoomThatCameWhileAWorkWasNotWantedEndsItsStreak) {
    for (const bool roomComes : {false, true}) {
        SCOPED_TRACE(roomComes ? "room came meanwhile" : "no room came");
        Disk disk;
        const Clock clock;
        Room room = disk.room();
        std::optional<NoRoom> record;
        for (int k = 0; k < 3; ++k) {
            if (record) {
                clock.at(*clock.now + Room::longest(record->streak));
                ASSERT_TRUE(room.mayGoAgain(*record, clock.fn()));
                record = storage::wentAgain(*record);
            }
            record = room.noRoom(failure(ENOSPC), clock.fn(), record ? &*record : nullptr);
        }
        ASSERT_EQ(record->streak, 3);
        room.unwanted(*record);
        EXPECT_TRUE(room.watching()) << "nobody asks, and the room has not come";
        const int64_t left = *clock.now;
        for (int64_t t = left; t < left + 70 * second; t += Room::lookInterval) {
            clock.at(t);
            *disk.free = roomComes && t > left + second ? 100 * MiB : 0;
            room.watch(clock.fn());
        }
        EXPECT_EQ(room.watching(), !roomComes);
        // Shown again on a disk full for a moment: it goes (its longest wait
        // is over), and fails again.
        *disk.free = 0;
        ASSERT_TRUE(room.mayGoAgain(*record, clock.fn()));
        const NoRoom again = failsAgain(room, *record, clock);
        EXPECT_EQ(again.streak, roomComes ? 1 : 4);
        EXPECT_FALSE(room.watching()) << "wanted again";
    }
    // Shown again within its wait: it goes at once only when room came.
    for (const bool roomComes : {false, true}) {
        Disk disk;
        const Clock clock;
        Room room = disk.room();
        const NoRoom record = *room.noRoom(failure(ENOSPC), clock.fn());
        room.unwanted(record);
        clock.at(second);
        *disk.free = roomComes ? 100 * MiB : 0;
        room.watch(clock.fn());
        *disk.free = 0;
        clock.at(2 * second);
        EXPECT_EQ(room.mayGoAgain(record, clock.fn()), roomComes);
    }
}

// A failure as a reader catches it once it is raised again.
Failed caught(const Failed &f) {
    try {
        foundation::raise(f);
    } catch (const std::exception &e) {
        return foundation::failedOf(e);
    }
}

// A work that fails on another's failure answered again while that one
// waits (a reader of a decode cache waiting for its round) waits in that
// work's round, with its streak: its own round would start with the room
// that came since, see none come and wait its longest. The answer is taken
// by the next failure recorded, and only when it is that failure.
TEST(RoomTest, AFailureAnsweredAgainWaitsInTheRoundOfTheWorkThatAnswers) {
    Disk disk;
    const Clock clock;
    Room room = disk.room();
    NoRoom cache = *room.noRoom(failure(ENOSPC, "Fail: Decoding stopped at frame 9: full"), clock.fn());
    // Its round opens as another program frees 100 MiB for a moment.
    ASSERT_TRUE(openedAt(room, cache, clock, disk, [](int64_t t) { return t == 0 ? 0 : 100 * MiB; }, second));
    const NoRoom went = storage::wentAgain(cache);
    *disk.free = 0;
    cache = *room.noRoom(failure(ENOSPC, "Fail: Decoding stopped at frame 9: full"), clock.fn(), &went);
    const int64_t failedAt = *clock.now;
    ASSERT_EQ(cache.streak, 2);
    // The room comes back a second later; 2 s later the cache answers a
    // reader with its failure, and the reader records it.
    clock.at(failedAt + second);
    *disk.free = 200 * MiB;
    EXPECT_FALSE(room.mayGoAgain(cache, clock.fn()));
    clock.at(failedAt + 2 * second);
    room.answer(cache);
    const NoRoom reader = *room.noRoom(caught(cache.failure), clock.fn());
    EXPECT_EQ(reader.watch, cache.watch);
    EXPECT_EQ(reader.streak, 2);
    const auto stays = [](int64_t) { return 200 * MiB; };
    EXPECT_EQ(openedAt(room, reader, clock, disk, stays, failedAt + 60 * second), failedAt + Room::shortest(2));
    // An answer is taken once, and by its own failure alone.
    NoRoom other = *room.noRoom(failure(ENOSPC, "Fail: another"), clock.fn());
    room.answer(other);
    EXPECT_NE(room.noRoom(failure(ENOSPC, "Fail: a third"), clock.fn())->watch, other.watch);
    EXPECT_NE(room.noRoom(caught(other.failure), clock.fn())->watch, other.watch) << "taken by the failure before";
}

// While the server's own bytes cannot be told (a process of its own frees
// its files, and what it has freed so far cannot be told from room that
// came), the room is not read: a work whose own files are freed so after it
// failed opens at its longest wait, not at its shortest.
TEST(RoomTest, NoReadingWhileTheServersOwnBytesCannotBeTold) {
    const Clock clock;
    auto free = std::make_shared<int64_t>(0);
    auto own = std::make_shared<std::optional<int64_t>>(20 * MiB);
    Room room([free] { return std::optional<int64_t>(*free); }, {}, [own] { return *own; });
    const NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
    const int64_t readings = room.readings();
    std::optional<int64_t> opened;
    for (int64_t t = 0; t <= 10 * second && !opened; t += Room::lookInterval) {
        clock.at(t);
        // Its 20 MiB are being freed over 2 s, then they are gone.
        *free = std::min<int64_t>(20 * MiB, 20 * MiB * t / (2 * second));
        *own = t < 2 * second ? std::nullopt : std::optional<int64_t>(0);
        if (room.mayGoAgain(failed, clock.fn())) opened = t;
    }
    EXPECT_EQ(opened, Room::longest(1));
    EXPECT_GT(room.readings(), readings) << "read once it could be told";
}

// An exhausted quota is watched by the quota's room where it can be read,
// not by the disk, whose free bytes grow with whatever another user frees;
// where it cannot, by the disk's free bytes, as a full disk is.
TEST(RoomTest, AnExhaustedQuotaIsWatchedByTheQuotasRoomWhereItCanBeRead) {
    for (const bool readable : {true, false}) {
        Disk disk;
        *disk.free = 4000 * MiB;
        Disk quota;
        *quota.free = readable ? std::optional<int64_t>(0) : std::nullopt;
        const Clock clock;
        Room room(disk.fn(), quota.fn());
        const NoRoom failed = *room.noRoom(failure(EDQUOT), clock.fn());
        clock.at(second);
        EXPECT_FALSE(room.mayGoAgain(failed, clock.fn()));
        *disk.free = 5000 * MiB;
        clock.at(second + Room::lookInterval);
        EXPECT_EQ(room.mayGoAgain(failed, clock.fn()), !readable)
            << (readable ? "another user's freeing is no room under the quota" : "the disk's room");
        if (!readable) continue;
        *quota.free = 2 * MiB;
        clock.at(second + 2 * Room::lookInterval);
        EXPECT_TRUE(room.mayGoAgain(failed, clock.fn()));
    }
}

// Asked a hundred times within one look interval, the rule reads the room
// once; a fresh reading of the free bytes is always one.
TEST(RoomTest, TheRoomIsReadAtMostOnceALookInterval) {
    Disk disk;
    testsupport::CountingClock fast(Room::lookInterval / 100);
    Room room(disk.fn());
    const NoRoom failed = *room.noRoom(failure(ENOSPC), fast.fn());
    for (int i = 0; i < 700; ++i) EXPECT_FALSE(room.mayGoAgain(failed, fast.fn()));
    // One reading as it failed, then one a quarter of a second over the
    // 1.75 s of 700 asks.
    EXPECT_EQ(room.readings(), 8);
    const int64_t readings = room.readings();
    EXPECT_EQ(room.freeBytes(), 0);
    EXPECT_EQ(room.readings(), readings + 1);
}

// A folder reads its free bytes through its room, which its copies share;
// a folder of another path has a room of its own.
TEST(RoomTest, AFolderAndItsCopiesShareOneRoom) {
    int reads = 0;
    const storage::TempFolder folder =
        storage::TempFolder().withFreeBytes([&reads] { return std::optional<int64_t>(++reads * 10); });
    const storage::TempFolder copy = folder.withTally(nullptr);
    EXPECT_EQ(folder.freeBytes(), 10);
    EXPECT_EQ(copy.freeBytes(), 20);
    EXPECT_EQ(copy.room, folder.room);
    const auto record = std::make_shared<storage::FileCloseCallbacks>();
    const storage::TempFolder server =
        folder.withCloses(record).withRemovals(std::make_shared<storage::FileRemovals>());
    EXPECT_EQ(server.room, folder.room) << "whatever the order the folder is made in";
    EXPECT_EQ(server.freeBytes(), 30);
    EXPECT_NE(folder.withPath("/tmp").room, folder.room);
    EXPECT_TRUE(storage::TempFolder().freeBytes().has_value()) << "statvfs of /tmp";
}

}  // namespace
