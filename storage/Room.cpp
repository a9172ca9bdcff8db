#include "storage/Room.h"

#include <algorithm>
#include <climits>

#include <sys/statvfs.h>

namespace storage {

FreeBytesFn statvfsFreeBytes(std::optional<std::string> folder) {
    return [path = folder.value_or("/tmp")]() -> std::optional<int64_t> {
        struct statvfs fs {};
        if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
        const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        return static_cast<int64_t>(std::min<unsigned long long>(free, INT64_MAX));
    };
}

bool forLackOfRoom(std::string_view reason) {
    return reason.find("[nospc]") != std::string_view::npos || reason.find("[dquot]") != std::string_view::npos;
}

Room::Room(FreeBytesFn freeBytes) : freeBytes_(std::move(freeBytes)) {}

std::optional<int64_t> Room::read() {
    ++readings_;
    last_ = freeBytes_ ? freeBytes_() : std::nullopt;
    return last_;
}

std::optional<int64_t> Room::freeBytes() { return read(); }

std::optional<NoRoom> Room::noRoom(const std::string &reason, int64_t ownBytes) {
    if (!forLackOfRoom(reason)) return std::nullopt;
    const int64_t free = read().value_or(0);
    return NoRoom{reason, free > INT64_MAX - ownBytes ? INT64_MAX : free + std::max<int64_t>(0, ownBytes)};
}

bool Room::grown(const NoRoom &failed, const foundation::ClockFn &clock, int64_t ownBytes) {
    const int64_t now = clock();
    const int64_t own = std::max<int64_t>(0, ownBytes);
    // A reading taken while the work's own files held fewer bytes would be
    // set against bytes it did not see, and find room that is not there:
    // read again. (Fewer bytes than then only make the test stricter.)
    if (!readAt_ || now - *readAt_ >= testInterval || now < *readAt_ || own > ownAtReading_) {
        readAt_ = now;
        ownAtReading_ = own;
        read();
    }
    if (!last_) return false;
    const int64_t wanted = failed.room + slack(failed.room);
    return own > wanted || *last_ > wanted - own;
}

int64_t Room::slack(int64_t room) { return std::max<int64_t>(int64_t{1} << 20, std::min<int64_t>(room, INT64_MAX / 2) / 16); }

}  // namespace storage
