// The record of a work that failed for lack of room and the folder's rule of
// when such works go again: only a lack of room (by the failure's code,
// whatever its text) keeps a record; the works wait for rounds that open at
// the latest after waits that grow with every failing round in a row and are
// capped, whatever the readings say, and sooner, but never before a shorter
// wait, when the folder shows more room than the works had; the streak ends
// when the works succeed; an exhausted quota is watched by the quota's room;
// the room is read at most once a look interval however often the rule is
// asked.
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

// The free bytes a test sets.
struct Disk {
    std::shared_ptr<std::optional<int64_t>> free = std::make_shared<std::optional<int64_t>>(0);
    storage::FreeBytesFn fn() const {
        return [f = free] { return *f; };
    }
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
        EXPECT_EQ(record->round, 1);
        EXPECT_FALSE(room.mayGoAgain(*record, clock.fn())) << "not at once";
    }
}

// After each failing round in a row the next round opens at the latest
// after 4, 16, then 60 s, on a disk whose free bytes never change; and when
// the folder shows more room a second after the failure (more each time
// than the round before went with), no sooner than 0.5, 4, 16, then 32 s.
// A reading of a full disk taken at any moment cannot hold a round past the
// longest wait.
TEST(RoomTest, ARoundOpensWithinItsTwoWaitsWhateverTheReadings) {
    const int64_t longest[] = {4 * second, 16 * second, 60 * second, 60 * second, 60 * second};
    const int64_t shortest[] = {second / 2, 4 * second, 16 * second, 32 * second, 32 * second};
    for (const bool roomComes : {false, true}) {
        Disk disk;
        const Clock clock;
        Room room(disk.fn());
        for (int k = 0; k < 5; ++k) {
            const int64_t failedAt = *clock.now;
            *disk.free = 0;
            const NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
            EXPECT_EQ(room.streak(), std::min(k + 1, 4));
            // Room comes a second after the failure and stays.
            const auto free = [&](int64_t t) { return roomComes && t >= failedAt + second ? (k + 1) * 500 * MiB : 0; };
            const std::optional<int64_t> opened =
                openedAt(room, failed, clock, disk, free, failedAt + 120 * second);
            ASSERT_TRUE(opened) << k;
            const int64_t expected = roomComes ? std::max(shortest[k], second) : longest[k];
            EXPECT_GE(*opened - failedAt, expected) << "round " << k + 1 << (roomComes ? " with room" : "");
            EXPECT_LE(*opened - failedAt, expected + Room::lookInterval) << "round " << k + 1;
            EXPECT_EQ(room.rounds(), k + 1);
            EXPECT_TRUE(room.mayGoAgain(failed, clock.fn())) << "once open, it stays open";
        }
    }
}

// Every work that fails before a round opens waits for that one round,
// counted from the first failure, and the round counts one failing round
// however many works failed.
TEST(RoomTest, WorksThatFailBeforeARoundGoAgainTogether) {
    Disk disk;
    const Clock clock;
    Room room(disk.fn());
    const NoRoom first = *room.noRoom(failure(ENOSPC), clock.fn());
    clock.at(second);
    const NoRoom second_ = *room.noRoom(failure(ENOSPC, "Fail: another"), clock.fn());
    EXPECT_EQ(second_.round, first.round);
    EXPECT_EQ(room.streak(), 1);
    clock.at(4 * second - 1);
    EXPECT_FALSE(room.mayGoAgain(second_, clock.fn()));
    clock.at(4 * second);
    EXPECT_TRUE(room.mayGoAgain(second_, clock.fn()));
    EXPECT_TRUE(room.mayGoAgain(first, clock.fn()));
    EXPECT_EQ(room.rounds(), 1);
    // A failure after the round waits for the next, counted as the second
    // failing round in a row.
    const NoRoom again = *room.noRoom(failure(ENOSPC), clock.fn());
    EXPECT_EQ(again.round, 2);
    EXPECT_EQ(room.streak(), 2);
}

// A work that cannot fit, failing 0.4 s into every round, is tried 2 times
// in the minute after its first failure and then once a minute on a disk
// that never has room; on one that frees a little for half of every second,
// 2 times and then every 32 s at the most: the flicker brings a round only
// after one that went while the disk was full, no sooner than the shorter
// wait.
TEST(RoomTest, AWorkThatCannotFitIsTriedABoundedNumberOfTimesAnHour) {
    for (const bool flickers : {false, true}) {
        Disk disk;
        const Clock clock;
        Room room(disk.fn());
        std::vector<int64_t> rounds;
        const auto free = [&](int64_t t) { return flickers && t % second < second / 2 ? 12 * MiB : 0; };
        NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
        while (const std::optional<int64_t> opened = openedAt(room, failed, clock, disk, free, 3600 * second)) {
            rounds.push_back(*opened);
            // It runs for 0.4 s and fails again.
            clock.at(*opened + 2 * second / 5);
            failed = *room.noRoom(failure(ENOSPC), clock.fn());
        }
        const auto within = [&](int64_t t) {
            return std::count_if(rounds.begin(), rounds.end(), [t](int64_t r) { return r <= t; });
        };
        EXPECT_EQ(within(60 * second), 2) << "flickers " << flickers;
        EXPECT_LE(rounds.size(), flickers ? 115u : 61u) << "flickers " << flickers;
        EXPECT_GE(rounds.size(), 58u) << "flickers " << flickers;
    }
}

// A streak ends when its works succeed: after four failing rounds, once
// the works are done and none waits for its round (settled), a short
// full-disk moment costs a short wait, however little room comes back and
// whatever came before it.
TEST(RoomTest, AStreakEndsWhenItsWorksSucceed) {
    Disk disk;
    const Clock clock;
    Room room(disk.fn());
    *disk.free = 100 * MiB;
    NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
    for (int k = 0; k < 4; ++k) {
        clock.at(*clock.now + 60 * second);
        ASSERT_TRUE(room.mayGoAgain(failed, clock.fn()));
        if (k < 3) failed = *room.noRoom(failure(ENOSPC), clock.fn());
    }
    EXPECT_EQ(room.streak(), 4);
    room.settled();
    EXPECT_EQ(room.streak(), 0);
    // A work that still waits for its round has not succeeded.
    clock.at(*clock.now + second);
    const NoRoom waiting = *room.noRoom(failure(ENOSPC), clock.fn());
    room.settled();
    EXPECT_EQ(room.streak(), 1);
    clock.at(*clock.now + 4 * second);
    ASSERT_TRUE(room.mayGoAgain(waiting, clock.fn()));
    room.settled();
    EXPECT_EQ(room.streak(), 0);
    clock.at(*clock.now + 20 * second);
    *disk.free = 0;
    const NoRoom fresh = *room.noRoom(failure(ENOSPC), clock.fn());
    EXPECT_EQ(room.streak(), 1);
    const int64_t failedAt = *clock.now;
    const auto back = [&](int64_t t) { return t > failedAt ? 50 * MiB : 0; };
    EXPECT_EQ(openedAt(room, fresh, clock, disk, back, failedAt + 60 * second), failedAt + Room::shortest(1));
}

// Readings bring a round sooner and never hold it back past the longest
// wait: the room is compared with the least the readings showed since the
// failure, the reading taken as it failed included. A high reading as the
// work failed (another program's allocation not yet counted) does not stop
// the room that comes later from being seen; the failed work's own files,
// freed after its first failure, read as room that came, which brings the
// round no sooner than the shorter wait; and room that came at once and
// stayed, never seen to come, waits for the longest. After a failure
// again the room must be more than the last round went with: the own files
// freed again are no room come, while room that comes at any moment after
// the failure, the first look interval included, is.
TEST(RoomTest, ReadingsBringARoundSoonerAndNeverHoldItBack) {
    struct Case {
        const char *what;
        std::function<std::optional<int64_t>(int64_t)> free;
        int64_t opens;
    };
    const Case cases[] = {
        {"high as it failed, then full, then room at 3 s",
         [](int64_t t) { return t == 0 ? 200 * MiB : t < 3 * second ? 0 : 200 * MiB; }, 3 * second},
        {"its own 20 MiB freed after it failed", [](int64_t t) { return t == 0 ? 0 : 20 * MiB; }, second / 2},
        {"room at once for good", [](int64_t) { return 200 * MiB; }, 4 * second},
        {"unknown", [](int64_t) { return std::optional<int64_t>(); }, 4 * second},
    };
    for (const Case &c : cases) {
        Disk disk;
        const Clock clock;
        Room room(disk.fn());
        *disk.free = c.free(0);
        const NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
        EXPECT_EQ(openedAt(room, failed, clock, disk, c.free, 10 * second), c.opens) << c.what;
    }
    struct Again {
        const char *what;
        // The free bytes `after` the failure again.
        std::function<int64_t(int64_t)> free;
        int64_t opens;
    };
    const Again again[] = {
        {"its own 20 MiB freed again", [](int64_t after) { return after == 0 ? 0 : 20 * MiB; }, 16 * second},
        {"another's 200 MiB freed a tenth of a second after it",
         [](int64_t after) { return after == 0 ? 0 : 200 * MiB; }, 4 * second},
    };
    for (const Again &a : again) {
        Disk disk;
        const Clock clock;
        Room room(disk.fn());
        const NoRoom failed = *room.noRoom(failure(ENOSPC), clock.fn());
        // Its own files freed: the round opens with their 20 MiB.
        ASSERT_EQ(openedAt(room, failed, clock, disk, [](int64_t t) { return t == 0 ? 0 : 20 * MiB; }, second),
                  second / 2);
        const int64_t failedAt = *clock.now;
        *disk.free = 0;
        const NoRoom second_ = *room.noRoom(failure(ENOSPC), clock.fn());
        EXPECT_EQ(openedAt(room, second_, clock, disk, [&](int64_t t) { return a.free(t - failedAt); },
                           failedAt + 20 * second),
                  failedAt + a.opens)
            << a.what;
    }
    // A slack of a sixteenth, at least 1 MiB.
    EXPECT_EQ(Room::slack(10 * MiB), MiB);
    EXPECT_EQ(Room::slack(64 * MiB), 4 * MiB);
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
    EXPECT_NE(folder.withPath("/tmp").room, folder.room);
    EXPECT_TRUE(storage::TempFolder().freeBytes().has_value()) << "statvfs of /tmp";
}

}  // namespace
