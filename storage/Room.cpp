#include "storage/Room.h"

#include "foundation/Failure.h"
#include "storage/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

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

// The least room the folder could give since a failure, and its free bytes
// (or quota's room) then.
struct Least {
    int64_t room = 0;
    int64_t free = 0;
};

struct RoomWatch {
    int64_t since = 0;    // the failure's time
    bool quota = false;   // watched by the quota's room (an exhausted quota)
    std::optional<Least> least;
    bool came = false;    // the last reading showed more than the least, by the slack
    bool open = false;    // its round has opened
    bool brought = false; // by the room, before its longest wait
    bool wanted = true;   // its work is wanted
    bool cameUnwanted = false;  // room came while its work was not wanted: its streak ends
};

NoRoom wentAgain(NoRoom record) {
    record.went = true;
    return record;
}

Room::Room(FreeBytesFn freeBytes, FreeBytesFn quotaRoom, FreeBytesFn ownBytes)
    : freeBytes_(std::move(freeBytes)), quotaRoom_(std::move(quotaRoom)), ownBytes_(std::move(ownBytes)) {}

Room::~Room() = default;

std::optional<int64_t> Room::read(const FreeBytesFn &source) {
    if (!source) return std::nullopt;
    ++readings_;
    return source();
}

std::optional<int64_t> Room::freeBytes() { return read(freeBytes_); }

int64_t Room::longest(int64_t streak) {
    return waits[static_cast<size_t>(std::clamp<int64_t>(streak, 1, waits.size() - 1))];
}

int64_t Room::shortest(int64_t tried) {
    return std::min(soonestCap, waits[static_cast<size_t>(std::clamp<int64_t>(tried - 1, 0, waits.size() - 1))]);
}

int64_t Room::slack(int64_t room) { return std::max<int64_t>(int64_t{1} << 20, std::max<int64_t>(room, 0) / 16); }

std::optional<NoRoom> Room::noRoom(const foundation::Failed &failure, const foundation::ClockFn &clock,
                                   const NoRoom *before) {
    const std::optional<NoRoom> answered = std::exchange(answer_, std::nullopt);
    if (!forLackOfRoom(failure.errnum)) return std::nullopt;
    // Another work's failure answered again waits in that work's round.
    if (answered && answered->failure.text == failure.text && answered->failure.errnum == failure.errnum &&
        !answered->watch->open)
        return NoRoom{failure, answered->streak, answered->tried, answered->watch, false};
    // A failure while the work still waits (a decoding within its bound) is
    // the same round.
    if (before && !before->went && before->watch)
        return NoRoom{failure, before->streak, before->tried, before->watch, false};
    const int64_t now = clock();
    auto watch = std::make_shared<RoomWatch>();
    watch->since = now;
    // An exhausted quota is watched by the quota's room where it can be
    // read: the disk's free bytes grow with whatever another user frees.
    watch->quota = failure.errnum == EDQUOT && quotaRoom_;
    watches_.push_back(watch);
    // The reading as it failed starts the least: room that comes at once is
    // seen.
    look(now, true);
    const bool goesOn = before && !(before->watch && before->watch->cameUnwanted);
    if (!goesOn) return NoRoom{failure, 1, 1, std::move(watch), false};
    const int64_t cap = waits.size();
    const bool brought = before->watch && before->watch->brought;
    return NoRoom{failure, std::min(before->streak + 1, cap), std::min(before->tried + brought, cap), std::move(watch),
                  false};
}

void Room::look(int64_t now, bool always) {
    std::erase_if(watches_, [](const std::weak_ptr<RoomWatch> &w) {
        const std::shared_ptr<RoomWatch> watch = w.lock();
        return !watch || watch->open;
    });
    if (watches_.empty() || (!always && lookedAt_ && now - *lookedAt_ < lookInterval)) return;
    // The server's own files first: a write of its own between the two
    // readings could only make the room read less. While they cannot be
    // told, there is no reading.
    const std::optional<int64_t> ownRead = ownBytes_ ? read(ownBytes_) : std::optional<int64_t>(0);
    if (!ownRead) return;
    lookedAt_ = now;
    const int64_t own = std::max<int64_t>(0, *ownRead);
    // Each source read once, when a work needs it.
    std::optional<std::optional<int64_t>> free, quota;
    const auto once = [&](std::optional<std::optional<int64_t>> &value, const FreeBytesFn &source) {
        if (!value) value = read(source);
        return *value;
    };
    for (const std::weak_ptr<RoomWatch> &w : watches_) {
        const std::shared_ptr<RoomWatch> watch = w.lock();
        // A quota that cannot be read leaves its works to the disk's readings.
        std::optional<int64_t> room = watch->quota ? once(quota, quotaRoom_) : std::nullopt;
        if (!room) room = once(free, freeBytes_);
        watch->came = false;
        if (!room) continue;
        const Least reading{*room > INT64_MAX - own ? INT64_MAX : *room + own, *room};
        watch->came = watch->least && reading.room > watch->least->room + slack(watch->least->free);
        watch->cameUnwanted = watch->cameUnwanted || (watch->came && !watch->wanted);
        if (!watch->least || reading.room < watch->least->room) watch->least = reading;
    }
}

bool Room::mayGoAgain(const NoRoom &failed, const foundation::ClockFn &clock) {
    if (!failed.watch || failed.watch->open) return true;
    RoomWatch &watch = *failed.watch;
    watch.wanted = true;
    const int64_t now = clock();
    const int64_t since = now - watch.since;
    if (since < longest(failed.streak) && !watch.cameUnwanted) {
        look(now, false);
        if (!watch.came || since < shortest(failed.tried)) return false;
        watch.brought = true;
    }
    watch.open = true;
    return true;
}

void Room::unwanted(const NoRoom &failed) {
    if (failed.watch) failed.watch->wanted = false;
}

bool Room::watching() {
    return std::any_of(watches_.begin(), watches_.end(), [](const std::weak_ptr<RoomWatch> &w) {
        const std::shared_ptr<RoomWatch> watch = w.lock();
        return watch && !watch->open && !watch->wanted && !watch->cameUnwanted;
    });
}

void Room::answer(NoRoom failed) {
    // As the reader catches it, raised (foundation::raise) and contained.
    const foundation::Failed &f = failed.failure;
    failed.failure = foundation::failedOf(foundation::Fail(f.kind, f.text, f.errnum));
    if (failed.watch) answer_ = std::move(failed);
}

}  // namespace storage
