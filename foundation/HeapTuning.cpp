#include "foundation/HeapTuning.h"

#include <cstddef>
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
#endif
}

void mergeFreedBlocksAtOnce(bool on) {
#if defined(__GLIBC__)
    // The C library's default limit of the deferred lists: 64 * sizeof(size_t) / 4.
    constexpr int defaultLimit = 64 * static_cast<int>(sizeof(std::size_t)) / 4;
    (void)::mallopt(M_MXFAST, on ? 0 : defaultLimit);
#else
    (void)on;
#endif
}

void giveFreedMemoryBack() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

}  // namespace foundation
