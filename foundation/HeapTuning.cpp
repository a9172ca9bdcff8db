#include "foundation/HeapTuning.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace foundation {

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    constexpr int mapThreshold = 32 << 20;
    constexpr int trimThreshold = 2 * mapThreshold;
    (void)::mallopt(M_MMAP_THRESHOLD, mapThreshold);
    (void)::mallopt(M_TRIM_THRESHOLD, trimThreshold);
    (void)::mallopt(M_MXFAST, 0);
#endif
}

FreedMemoryReturn::~FreedMemoryReturn() { wait(); }

bool FreedMemoryReturn::start() {
    if (running_.load()) return false;
    wait();
    running_.store(true);
    thread_ = std::thread([this] {
#if defined(__GLIBC__)
        (void)::malloc_trim(0);
#endif
        running_.store(false);
    });
    return true;
}

void FreedMemoryReturn::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace foundation
