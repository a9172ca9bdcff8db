// The record of a work that failed for lack of room and the test of whether
// it may be done again: only a lack of room (by the failure's code, whatever
// its text) keeps a record, the room counts the work's own files, growth is
// more room than that, a work that fails so again waits for more than it
// needed the time before, a reading answers a work only once it has
// seen the work's writes, an exhausted quota waits on the quota's room, and
// the free bytes are read at most once a test interval however often the
// test is asked.
#include "storage/OpenDescriptors.h"
#include "storage/Room.h"

#include "tests/support/CountingClock.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace {

using foundation::Failed;
using foundation::FailureKind;
using storage::NoRoom;
using storage::Room;

using storage_test::MiB;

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

// What makes a failure one for lack of room is its code: a reworded text
// keeps it, and a text that names the system's reason without the code is
// none.
TEST(RoomTest, OnlyALackOfRoomIsRecordedByItsCodeWithTheFreeBytesAndTheWorksOwnFiles) {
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
    for (const Case &c : cases) {
        Room room([] { return std::optional<int64_t>(1000); });
        const std::optional<NoRoom> record = room.noRoom(c.failed, 24);
        EXPECT_EQ(storage::forLackOfRoom(c.failed.errnum), c.noRoom) << c.failed.text;
        ASSERT_EQ(record.has_value(), c.noRoom) << c.failed.text;
        if (!record) continue;
        EXPECT_EQ(record->reason, c.failed.text);
        EXPECT_EQ(record->errnum, c.failed.errnum);
        EXPECT_EQ(record->room, 1024);
        EXPECT_FALSE(record->quota);
    }
    Room unknown([] { return std::optional<int64_t>(); });
    EXPECT_EQ(unknown.noRoom(failure(ENOSPC))->room, 0);
}

TEST(RoomTest, GrowthIsMoreRoomThanTheWorkHadReadAtMostOnceAnInterval) {
    const int64_t had = 64 * MiB;
    const int64_t more = had + Room::slack(had);  // what a folder needs to have more room
    EXPECT_EQ(Room::slack(had), 4 * MiB);
    EXPECT_EQ(Room::slack(1000), MiB);
    Disk disk;
    *disk.free = had - 100;
    Room room(disk.fn());
    const NoRoom failed = *room.noRoom(failure(ENOSPC), 100);
    EXPECT_EQ(failed.room, had);
    testsupport::CountingClock slow(Room::testInterval);
    EXPECT_FALSE(room.grown(failed, slow.fn(), 100)) << "the same room";
    *disk.free = more - 100;
    EXPECT_FALSE(room.grown(failed, slow.fn(), 100)) << "a few blocks more are no room yet";
    *disk.free = more + 1 - 100;
    EXPECT_TRUE(room.grown(failed, slow.fn(), 100));
    *disk.free = more - 100;
    EXPECT_FALSE(room.grown(failed, slow.fn(), 50)) << "own files that went are no more room";
    *disk.free = std::nullopt;
    EXPECT_FALSE(room.grown(failed, slow.fn(), 100)) << "unknown free bytes are no growth";
    EXPECT_EQ(room.readings(), 6);

    // Asked a hundred times within one interval, the test reads once.
    *disk.free = had - 100;
    testsupport::CountingClock fast(Room::testInterval / 100);
    EXPECT_FALSE(room.grown(failed, fast.fn(), 100));
    *disk.free = more + 1;
    for (int i = 0; i < 99; ++i) EXPECT_FALSE(room.grown(failed, fast.fn(), 100));
    EXPECT_EQ(room.readings(), 7);
    EXPECT_TRUE(room.grown(failed, fast.fn(), 100)) << "read again once the interval has passed";
    EXPECT_EQ(room.readings(), 8);
    EXPECT_TRUE(room.grown(failed, fast.fn(), 50)) << "fewer own bytes: the last reading answers";
    EXPECT_EQ(room.readings(), 8);
}

// A reading answers a work only when it was taken after the work's writes:
// one taken by another work before this one wrote its 64 MiB (and failed,
// or went on within a bound) would count those bytes twice, as free and as
// its own, and find exactly the room it failed at to be more.
TEST(RoomTest, AReadingAnswersAWorkOnlyOnceItHasSeenTheWorksOwnWrites) {
    Disk disk;
    *disk.free = 256 * MiB;
    Room room(disk.fn());
    testsupport::CountingClock fast(Room::testInterval / 100);
    // A cache whose partial file was removed: its room is the whole disk;
    // another work holding 100 MiB of files failed too.
    const NoRoom cache = *room.noRoom(failure(ENOSPC));
    const NoRoom other = *room.noRoom(failure(ENOSPC), 100 * MiB);
    EXPECT_FALSE(room.grown(other, fast.fn(), 100 * MiB));  // reads 256 MiB
    // The cache decodes 64 MiB again within its bound.
    *disk.free = 192 * MiB;
    EXPECT_FALSE(room.grown(cache, fast.fn(), 64 * MiB)) << "192 + 64 MiB is the room it failed at";
    // A work that wrote nothing since its record takes the reading of
    // another within the interval.
    const int64_t readings = room.readings();
    EXPECT_FALSE(room.grown(other, fast.fn(), 100 * MiB));
    EXPECT_EQ(room.readings(), readings);
}

// A work done again that fails for lack of room again must have more room
// than it needed the time before, by a step that doubles with each failure
// in a row: a disk that frees a few megabytes for a moment now and then and
// fills again gets a retry only when a freeing beats the last need by that
// step, a handful in all. Room that stays is enough: more than the work's
// room and its old files' at every reading for two seconds.
TEST(RoomTest, AWorkThatFailsForLackOfRoomAgainWaitsForMoreThanItNeededTheTimeBefore) {
    Disk disk;
    testsupport::CountingClock clock(Room::testInterval);
    Room room(disk.fn());
    NoRoom failed = *room.noRoom(failure(ENOSPC), 2 * MiB);
    EXPECT_EQ(Room::needs(failed), 3 * MiB);
    std::vector<int64_t> retriedAt;
    int64_t own = 2 * MiB;
    // Twenty bursts of free bytes, each read once and followed by a reading
    // of the disk full again.
    for (int64_t burst : {5, 3, 12, 7, 9, 11, 6, 12, 4, 8, 10, 12, 5, 9, 3, 7, 11, 6, 8, 10}) {
        *disk.free = burst * MiB;
        const bool grown = room.grown(failed, clock.fn(), own);
        *disk.free = 0;
        EXPECT_FALSE(room.grown(failed, clock.fn(), own));
        if (!grown) continue;
        retriedAt.push_back(burst);
        // Done again, it writes 3 MiB and fails on a full disk.
        const storage::Redone redone = Room::redone(failed, own);
        failed = *room.noRoom(failure(ENOSPC), 3 * MiB, redone);
        own = 3 * MiB;
        EXPECT_EQ(failed.room, 3 * MiB);
        EXPECT_EQ(Room::needs(failed), redone.passed + redone.step);
    }
    // Needs of 3, then 5, 9 and 17 MiB (room and own files together).
    EXPECT_EQ(retriedAt, (std::vector<int64_t>{5, 3, 12}));
    // 10 MiB free that stay: more than its room and its old files' (3 + 3
    // MiB and the slack), less than it needs by the steps.
    *disk.free = 10 * MiB;
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(room.grown(failed, clock.fn(), own)) << i;
    EXPECT_TRUE(room.grown(failed, clock.fn(), own)) << "room that stayed two seconds";
}

// An exhausted quota waits on the quota's room where it can be read: not on
// the disk, whose free bytes grow with whatever anyone frees; where it
// cannot, on the disk's free bytes, as a full disk does.
TEST(RoomTest, AnExhaustedQuotaWaitsOnTheQuotasRoomWhereItCanBeRead) {
    Disk disk;
    *disk.free = 4000 * MiB;
    Disk quota;
    *quota.free = 0;
    Room room(disk.fn(), quota.fn());
    testsupport::CountingClock slow(Room::testInterval);
    const NoRoom failed = *room.noRoom(failure(EDQUOT), MiB);
    EXPECT_TRUE(failed.quota);
    EXPECT_EQ(failed.room, MiB);
    *disk.free = 5000 * MiB;
    EXPECT_FALSE(room.grown(failed, slow.fn(), MiB)) << "another user's freeing is no room under the quota";
    *quota.free = 2 * MiB;
    EXPECT_TRUE(room.grown(failed, slow.fn(), MiB));
    const NoRoom full = *room.noRoom(failure(ENOSPC));
    EXPECT_FALSE(full.quota) << "a full disk waits on the disk";
    EXPECT_EQ(full.room, 5000 * MiB);

    *quota.free = std::nullopt;
    const NoRoom unread = *room.noRoom(failure(EDQUOT));
    EXPECT_FALSE(unread.quota);
    EXPECT_EQ(unread.room, 5000 * MiB) << "a quota that cannot be read waits on the free bytes";
    Room withoutQuotas(disk.fn());
    EXPECT_FALSE(withoutQuotas.noRoom(failure(EDQUOT))->quota);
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
