#include "storage/OpenDescriptors.h"

#include <algorithm>
#include <sys/resource.h>

namespace storage {

namespace {

// Most recently used first.
struct Holders {
    std::list<DescriptorHolder *> list;
    int64_t held = 0;
};

Holders &holders() {
    static Holders h;
    return h;
}

}  // namespace

int64_t OpenDescriptors::cap() {
    static const int64_t bound = [] {
        constexpr int64_t most = 160;
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return most;
        return std::clamp<int64_t>(static_cast<int64_t>(lim.rlim_cur) / 2, 8, most);
    }();
    return bound;
}

void OpenDescriptors::makeRoom(int64_t count) {
    Holders &h = holders();
    while (!h.list.empty() && h.held + count > cap()) {
        DescriptorHolder *oldest = h.list.back();
        oldest->release();
        closed(*oldest);
    }
}

void OpenDescriptors::opening(DescriptorHolder &holder, int64_t count) {
    Holders &h = holders();
    closed(holder);
    makeRoom(count);
    h.list.push_front(&holder);
    holder.at_ = h.list.begin();
    holder.listed_ = true;
    holder.count_ = count;
    h.held += count;
}

void OpenDescriptors::used(DescriptorHolder &holder) {
    if (!holder.listed_) return;
    Holders &h = holders();
    h.list.splice(h.list.begin(), h.list, holder.at_);
}

void OpenDescriptors::closed(DescriptorHolder &holder) {
    if (!holder.listed_) return;
    Holders &h = holders();
    h.list.erase(holder.at_);
    h.held -= holder.count_;
    holder.listed_ = false;
    holder.count_ = 0;
}

int64_t OpenDescriptors::held() { return holders().held; }

}  // namespace storage
