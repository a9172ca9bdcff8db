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

int64_t sum(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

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

Room::Reading &Room::read(bool quota, std::optional<int64_t> at) {
    const FreeBytesFn &source = quota ? quotaRoom_ : freeBytes_;
    Kind &kind = quota ? quota_ : free_;
    kind.last = Reading{source ? source() : std::nullopt, ++readings_, at};
    if (at) {
        kind.recent.push_back(kind.last);
        while (kind.recent.size() > 64 || *at - *kind.recent.front().at > steadyTime + testInterval)
            kind.recent.pop_front();
    }
    return kind.last;
}

bool Room::stayedAbove(const Kind &kind, const NoRoom &failed, int64_t own, int64_t now) {
    for (auto r = kind.recent.rbegin(); r != kind.recent.rend(); ++r) {
        if (r->number <= failed.reading) return false;
        if (!r->bytes || sum(nonNegative(*r->bytes), own) <= failed.steady) return false;
        if (now - *r->at >= steadyTime) return true;
    }
    return false;
}

std::optional<int64_t> Room::freeBytes() { return read(false).bytes; }

std::optional<NoRoom> Room::noRoom(const foundation::Failed &failure, int64_t own,
                                   const std::optional<Redone> &redone) {
    if (!forLackOfRoom(failure.errnum)) return std::nullopt;
    // An exhausted quota waits on the quota's room where it can be read,
    // and on the disk's free bytes where it cannot.
    const Reading *r = nullptr;
    if (failure.errnum == EDQUOT && quotaRoom_) r = &read(true);
    const bool quota = r && r->bytes;
    if (!quota) r = &read(false);
    own = nonNegative(own);
    NoRoom record{failure.text, failure.errnum, sum(nonNegative(r->bytes.value_or(0)), own)};
    if (redone) {
        record.beyond = sum(redone->passed, redone->step);
        record.step = redone->step;
        const int64_t steady = sum(record.room, nonNegative(redone->own));
        record.steady = sum(steady, slack(steady));
    }
    record.quota = quota;
    record.own = own;
    record.reading = r->number;
    return record;
}

int64_t Room::needs(const NoRoom &failed) { return std::max(sum(failed.room, slack(failed.room)), failed.beyond); }

Redone Room::redone(const NoRoom &failed, int64_t own) {
    constexpr int64_t firstStep = int64_t{2} << 20;
    return {needs(failed), failed.step > 0 ? sum(failed.step, failed.step) : firstStep, nonNegative(own)};
}

bool Room::grown(const NoRoom &failed, const foundation::ClockFn &clock, int64_t own) {
    const int64_t now = clock();
    own = nonNegative(own);
    // A reading answers a work only when it saw all the work's writes: taken
    // after its record, with no more own bytes than then (fewer only make
    // the test stricter).
    const Kind &kind = failed.quota ? quota_ : free_;
    const Reading &last = kind.last;
    const bool honest = last.number >= failed.reading && own <= failed.own;
    const bool fresh = last.at && now >= *last.at && now - *last.at < testInterval;
    const Reading &r = honest && fresh ? last : read(failed.quota, now);
    if (!r.bytes) return false;
    if (sum(nonNegative(*r.bytes), own) > needs(failed)) return true;
    // Room that stays, by the readings since the work's record, its own
    // bytes no more than then.
    return failed.steady > 0 && own <= failed.own && stayedAbove(kind, failed, own, now);
}

int64_t Room::slack(int64_t room) { return std::max<int64_t>(int64_t{1} << 20, std::min<int64_t>(room, INT64_MAX / 2) / 16); }

}  // namespace storage
