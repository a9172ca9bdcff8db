#include "foundation/HeapTuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__)

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ownAllocator = true;  // the sanitizer's allocator stands in for the C library's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ownAllocator = true;
#else
constexpr bool ownAllocator = false;
#endif
#else
constexpr bool ownAllocator = false;
#endif

// Small blocks freed every other one (neighbours that do not merge by
// themselves); what waits on the allocator's deferred lists then.
struct mallinfo2 deferredAfterFreeing() {
    std::vector<void *> blocks;
    for (int i = 0; i < 20'000; ++i) blocks.push_back(std::malloc(48));
    for (std::size_t i = 0; i < blocks.size(); i += 2) std::free(blocks[i]);
    const struct mallinfo2 held = ::mallinfo2();
    for (std::size_t i = 1; i < blocks.size(); i += 2) std::free(blocks[i]);
    return held;
}

// Small blocks freed a slice at a time during a release (an ended session's
// columns) must not wait on a deferred list for a later free to merge them
// all at once: that merge held the request loop for 0.3 s. After the
// release the lists serve the analyses again.
TEST(HeapTuning, DuringAReleaseSmallFreedBlocksAreMergedAsTheyAreFreed) {
    if (ownAllocator) GTEST_SKIP() << "the sanitizer replaces the C library's allocator";
    foundation::keepFreedMemoryForReuse();
    foundation::mergeFreedBlocksAtOnce(true);
    const struct mallinfo2 releasing = deferredAfterFreeing();
    foundation::mergeFreedBlocksAtOnce(false);
    const struct mallinfo2 after = deferredAfterFreeing();
    EXPECT_EQ(releasing.smblks, 0u) << "free blocks waiting on the deferred lists during the release";
    EXPECT_EQ(releasing.fsmblks, 0u);
    EXPECT_GT(after.smblks, 0u) << "the lists back after it";
}

#endif

}  // namespace
