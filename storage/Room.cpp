#include "storage/Room.h"

#include "storage/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace storage {

namespace {

int64_t nonNegative(int64_t bytes) { return std::max<int64_t>(0, bytes); }

// The room left under one quota of the folder's file system (`fd`), when it
// is set: below its hard limit, or its soft limit once the grace has run out.
std::optional<int64_t> roomUnder([[maybe_unused]] int fd, [[maybe_unused]] int type, [[maybe_unused]] unsigned id) {
#ifdef SYS_quotactl_fd
    struct if_dqblk q {};
    if (::syscall(SYS_quotactl_fd, fd, QCMD(Q_GETQUOTA, type), id, &q) != 0) return std::nullopt;
    if (!(q.dqb_valid & QIF_BLIMITS)) return std::nullopt;
    const auto bytesOf = [](uint64_t blocks) {
        return blocks > static_cast<uint64_t>(INT64_MAX) / 1024 ? INT64_MAX : static_cast<int64_t>(blocks * 1024);
    };
    std::optional<int64_t> limit;
    if (q.dqb_bhardlimit != 0) limit = bytesOf(q.dqb_bhardlimit);
    const bool graceOver = q.dqb_btime != 0 && static_cast<uint64_t>(std::time(nullptr)) >= q.dqb_btime;
    if (q.dqb_bsoftlimit != 0 && graceOver) limit = std::min(limit.value_or(INT64_MAX), bytesOf(q.dqb_bsoftlimit));
    if (!limit) return std::nullopt;
    const int64_t used = q.dqb_curspace > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                            : static_cast<int64_t>(q.dqb_curspace);
    return nonNegative(*limit - used);
#else
    return std::nullopt;
#endif
}

// The project a folder's new files count against (ext4 and XFS project
// quotas); 0 when it has none or the system cannot tell.
unsigned projectOf(int fd) {
    struct fsxattr attributes {};
    return ::ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 ? attributes.fsx_projid : 0;
}

}  // namespace

FreeBytesFn statvfsFreeBytes(std::optional<std::string> folder) {
    return [path = folder.value_or("/tmp")]() -> std::optional<int64_t> {
        struct statvfs fs {};
        if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
        const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        return static_cast<int64_t>(std::min<unsigned long long>(free, INT64_MAX));
    };
}

FreeBytesFn quotaRoom(std::optional<std::string> folder) {
    return [path = folder.value_or("/tmp")]() -> std::optional<int64_t> {
        const Descriptor fd = Descriptor::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd.get() < 0) return std::nullopt;
        std::optional<int64_t> least;
        const struct {
            int type;
            unsigned id;
        } quotas[] = {{USRQUOTA, ::geteuid()}, {GRPQUOTA, ::getegid()}, {PRJQUOTA, projectOf(fd.get())}};
        for (const auto &q : quotas)
            if (const std::optional<int64_t> room = roomUnder(fd.get(), q.type, q.id))
                least = std::min(least.value_or(INT64_MAX), *room);
        return least;
    };
}

bool forLackOfRoom(int errnum) { return errnum == ENOSPC || errnum == EDQUOT; }

Room::Room(FreeBytesFn freeBytes, FreeBytesFn quotaRoom)
    : freeBytes_(std::move(freeBytes)), quotaRoom_(std::move(quotaRoom)) {}

std::optional<int64_t> Room::read(const FreeBytesFn &source) {
    ++readings_;
    return source ? source() : std::nullopt;
}

std::optional<int64_t> Room::freeBytes() { return read(freeBytes_); }

int64_t Room::longest(int64_t streak) {
    return waits[static_cast<size_t>(std::clamp<int64_t>(streak, 1, waits.size() - 1))];
}

int64_t Room::shortest(int64_t streak) {
    return std::min(soonestCap, waits[static_cast<size_t>(std::clamp<int64_t>(streak - 1, 0, waits.size() - 1))]);
}

int64_t Room::slack(int64_t room) { return std::max<int64_t>(int64_t{1} << 20, std::max<int64_t>(room, 0) / 16); }

std::optional<NoRoom> Room::noRoom(const foundation::Failed &failure, const foundation::ClockFn &clock) {
    if (!forLackOfRoom(failure.errnum)) return std::nullopt;
    const int64_t now = clock();
    if (!waiting_) {
        // The first failure since the last round: one more failing round in
        // a row. After a round, the works need more than they went with.
        streak_ = std::min<int64_t>(streak_ + 1, waits.size());
        waiting_ = Waiting{
            .since = now, .disk = false, .quota = false, .leastFree = {}, .leastQuota = {}, .lookedAt = {}};
    }
    // An exhausted quota is watched by the quota's room where it can be
    // read: the disk's free bytes grow with whatever another user frees.
    const bool quota = failure.errnum == EDQUOT && quotaRoom_;
    const bool watched = quota ? waiting_->quota : waiting_->disk;
    waiting_->quota = waiting_->quota || quota;
    waiting_->disk = waiting_->disk || !quota;
    // The reading as it failed starts the least: room that comes at once is
    // seen.
    if (!watched) {
        waiting_->lookedAt.reset();
        roomCame(*waiting_, now);
    }
    return NoRoom{failure, rounds_ + 1};
}

// Whether a reading taken now shows more room than the works had, by the
// slack: more than the least the readings showed since the failure, and
// than the room read as the last round opened. The room is read at most
// once a look interval; a reading before the shortest wait only sets the
// least.
bool Room::roomCame(Waiting &w, int64_t now) {
    const int64_t since = now - w.since;
    if (w.lookedAt && now - *w.lookedAt < lookInterval) return false;
    w.lookedAt = now;
    bool came = false;
    // Whether the source could be read.
    const auto look = [&](const FreeBytesFn &source, std::optional<int64_t> &least,
                          const std::optional<int64_t> &opened) {
        const std::optional<int64_t> room = read(source);
        if (!room) return false;
        if (least) {
            const int64_t had = std::max(*least, opened.value_or(0));
            if (*room > had + slack(had)) came = true;
        }
        least = std::min(least.value_or(*room), *room);
        return true;
    };
    // A quota that cannot be read leaves its works to the disk's readings.
    const bool quotaRead = w.quota && look(quotaRoom_, w.leastQuota, openedQuota_);
    if (w.disk || (w.quota && !quotaRead)) look(freeBytes_, w.leastFree, openedFree_);
    return came && since >= shortest(streak_);
}

bool Room::mayGoAgain(const NoRoom &failed, const foundation::ClockFn &clock) {
    if (failed.round <= rounds_ || !waiting_) return true;
    const int64_t now = clock();
    const int64_t since = now - waiting_->since;
    if (since < longest(streak_) && !roomCame(*waiting_, now)) return false;
    ++rounds_;
    openedFree_ = read(freeBytes_);
    openedQuota_ = waiting_->quota ? read(quotaRoom_) : std::nullopt;
    waiting_.reset();
    return true;
}

void Room::settled() {
    // A work still waiting for its round (a decode cache's, a hidden pane's)
    // has not succeeded.
    if (waiting_) return;
    streak_ = 0;
    openedFree_.reset();
    openedQuota_.reset();
}

}  // namespace storage
