// The record of a work that failed for lack of room and the test of whether
// it may be done again: only a lack of room keeps a record, the room counts
// the work's own files, growth is more room than that, and the free bytes
// are read at most once a test interval however often the test is asked.
#include "storage/OpenDescriptors.h"
#include "storage/Room.h"

#include "tests/support/CountingClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using storage::NoRoom;
using storage::Room;

TEST(RoomTest, OnlyALackOfRoomIsRecordedWithTheFreeBytesAndTheWorksOwnFiles) {
    struct Case {
        const char *reason;
        bool noRoom;
    };
    const Case cases[] = {
        {"Failed to write file \"/t/1\": SysErr: No space left on device [nospc]", true},
        {"Decoding stopped at frame 9: Failed to write file \"/t/1.wav\": SysErr: Disk quota exceeded [dquot]", true},
        {"Failed to write file \"/t/1\": SysErr: File too large [fbig]", false},
        {"Seek or read failed: SysErr: Input/output error [io]", false},
        {"No space left on device", false},  // a text without the system's name is not the system's reason
    };
    for (const Case &c : cases) {
        Room room([] { return std::optional<int64_t>(1000); });
        const std::optional<NoRoom> record = room.noRoom(c.reason, 24);
        EXPECT_EQ(storage::forLackOfRoom(c.reason), c.noRoom) << c.reason;
        ASSERT_EQ(record.has_value(), c.noRoom) << c.reason;
        if (!record) continue;
        EXPECT_EQ(record->reason, c.reason);
        EXPECT_EQ(record->room, 1024);
    }
    Room unknown([] { return std::optional<int64_t>(); });
    EXPECT_EQ(unknown.noRoom("SysErr: No space left on device [nospc]")->room, 0);
}

TEST(RoomTest, GrowthIsMoreRoomThanTheWorkHadReadAtMostOnceAnInterval) {
    const int64_t had = int64_t{64} << 20;
    const int64_t more = had + Room::slack(had);  // what a folder needs to have more room
    EXPECT_EQ(Room::slack(had), int64_t{4} << 20);
    EXPECT_EQ(Room::slack(1000), int64_t{1} << 20);
    auto free = std::make_shared<std::optional<int64_t>>(had);
    Room room([free] { return *free; });
    const NoRoom failed{"SysErr: No space left on device [nospc]", had};
    testsupport::CountingClock slow(Room::testInterval);
    EXPECT_FALSE(room.grown(failed, slow.fn())) << "the same room";
    *free = more;
    EXPECT_FALSE(room.grown(failed, slow.fn())) << "a few blocks more are no room yet";
    *free = more + 1;
    EXPECT_TRUE(room.grown(failed, slow.fn()));
    *free = more - 100;
    EXPECT_TRUE(room.grown(failed, slow.fn(), 101)) << "its own files go when it is done again";
    *free = std::nullopt;
    EXPECT_FALSE(room.grown(failed, slow.fn())) << "unknown free bytes are no growth";
    EXPECT_EQ(room.readings(), 5);

    // Asked a hundred times within one interval, the test reads once.
    *free = had;
    testsupport::CountingClock fast(Room::testInterval / 100);
    EXPECT_FALSE(room.grown(failed, fast.fn()));
    *free = more + 1;
    for (int i = 0; i < 99; ++i) EXPECT_FALSE(room.grown(failed, fast.fn()));
    EXPECT_EQ(room.readings(), 6);
    EXPECT_TRUE(room.grown(failed, fast.fn())) << "read again once the interval has passed";
    EXPECT_EQ(room.readings(), 7);
    // Own bytes that changed since the last reading (a cache that grew and
    // took that much of the disk) need a fresh reading, even within it.
    *free = more - 200;
    EXPECT_FALSE(room.grown(failed, fast.fn(), 200));
    EXPECT_EQ(room.readings(), 8);
    EXPECT_FALSE(room.grown(failed, fast.fn(), 100)) << "fewer own bytes: the last reading answers";
    EXPECT_EQ(room.readings(), 8);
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
