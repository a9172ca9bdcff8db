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

void giveFreedMemoryBack() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

}  // namespace foundation
