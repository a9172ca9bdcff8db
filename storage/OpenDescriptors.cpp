/*
 * Keeps a most-recently-used list of descriptor holders and a running total of the descriptors
 * they hold, and builds the TempFolder values that carry such a list. Before a holder takes its
 * descriptors it calls opening, which evicts from the tail of the list until the new count fits
 * under the cap. used moves the holder to the head of the list. closed, which makeRoom and the
 * holder's destructor also call, unlinks the holder and subtracts its count.
 */
#include "storage/OpenDescriptors.h"

#include "storage/AccessNumbers.h"
#include "storage/TempNames.h"

#include <algorithm>
#include <sys/resource.h>

namespace storage {

int64_t OpenDescriptors::processCap() {
    constexpr int64_t most = 160;
    rlimit lim{};
    // When the limit cannot be read or is unlimited, the cap falls back to 160.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return most;
    // For example, a soft limit of 1024 halves to 512 and is clamped down to 160, while a limit of
    // 10 halves to 5 and is raised to 8.
    return std::clamp<int64_t>(static_cast<int64_t>(lim.rlim_cur) / 2, 8, most);
}

// The cap is raised to at least 1 because 0 is kept to mean that the process limit has not been
// read yet.
OpenDescriptors::OpenDescriptors(int64_t cap) : cap_(std::max<int64_t>(cap, 1)) {}

int64_t OpenDescriptors::cap() {
    if (cap_ == 0) cap_ = processCap();
    return cap_;
}

void OpenDescriptors::makeRoom(int64_t count) {
    // If the list is empty, the loop ends even when `count` alone exceeds the cap, so the opening
    // still goes ahead.
    while (!holders_.empty() && held_ + count > cap()) {
        DescriptorHolder *oldest = holders_.back();
        oldest->release();
        // closed unlinks the tail holder, so each pass sees a new back() and the loop ends.
        closed(*oldest);
    }
}

void OpenDescriptors::opening(DescriptorHolder &holder, int64_t count) {
    // If the holder is already listed, its old count is removed first, so reopening never counts
    // its descriptors twice.
    closed(holder);
    makeRoom(count);
    holders_.push_front(&holder);
    // The iterator is kept so that used can splice the holder and closed can erase it in constant
    // time; std::list iterators stay valid across both.
    holder.at_ = holders_.begin();
    holder.listed_ = true;
    holder.count_ = count;
    held_ += count;
}

void OpenDescriptors::used(DescriptorHolder &holder) {
    if (!holder.listed_) return;
    holders_.splice(holders_.begin(), holders_, holder.at_);
}

void OpenDescriptors::closed(DescriptorHolder &holder) {
    if (!holder.listed_) return;
    holders_.erase(holder.at_);
    held_ -= holder.count_;
    holder.listed_ = false;
    holder.count_ = 0;
}

DescriptorHolder::DescriptorHolder(std::shared_ptr<OpenDescriptors> list) : list_(std::move(list)) {}

TempFolder::TempFolder() : TempFolder(std::nullopt, nullptr) {}

TempFolder::TempFolder(std::string folder) : TempFolder(std::optional<std::string>(std::move(folder)), nullptr) {}

TempFolder::TempFolder(std::optional<std::string> folder) : TempFolder(std::move(folder), nullptr) {}

TempFolder::TempFolder(std::optional<std::string> folder, std::shared_ptr<OpenDescriptors> list)
    : path(std::move(folder)), descriptors(list ? std::move(list) : std::make_shared<OpenDescriptors>()),
      names(std::make_shared<TempNames>()), accesses(std::make_shared<AccessNumbers>()) {
    // room is built in the constructor body, once names exists, and it captures a share of names,
    // so every copy of the folder reads the same own-bytes tally.
    room = roomOf(*this);
}

std::shared_ptr<Room> TempFolder::roomOf(const TempFolder &f) {
    // No reading while a process of the server's own frees its files: what
    // it has freed so far would read as room that came.
    return std::make_shared<Room>(statvfsFreeBytes(f.path), quotaRoom(f.path),
                                  [names = f.names]() -> std::optional<int64_t> {
                                      if (names->own.freeing()) return std::nullopt;
                                      return names->own.bytes();
                                  });
}

TempFolder TempFolder::withPath(std::optional<std::string> folder) const {
    TempFolder f = *this;
    f.path = std::move(folder);
    // The copy keeps the list, names, instance numbers and record, but drops the tally and removal
    // list and gets a room over the new path.
    f.tally.reset();
    f.removals.reset();
    f.room = roomOf(f);
    return f;
}

int64_t TempFolder::ownBytes() const { return names->own.bytes(); }

}  // namespace storage
