#include "foundation/HeapTuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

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

// Small blocks freed one by one (an ended session's columns, a slice at a
// time) must not wait on a deferred list for a later free to merge them all
// at once: that merge held the request loop for 0.3 s.
TEST(HeapTuning, SmallFreedBlocksAreMergedAsTheyAreFreed) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "only the C library's allocator has these settings";
#else
    if (ownAllocator) GTEST_SKIP() << "the sanitizer replaces the C library's allocator";
    foundation::keepFreedMemoryForReuse();
    std::vector<void *> blocks;
    for (int i = 0; i < 20'000; ++i) blocks.push_back(std::malloc(48));
    // Every other one, so that no two freed neighbours merge by themselves.
    for (std::size_t i = 0; i < blocks.size(); i += 2) std::free(blocks[i]);
    const struct mallinfo2 held = ::mallinfo2();
    for (std::size_t i = 1; i < blocks.size(); i += 2) std::free(blocks[i]);
    EXPECT_EQ(held.smblks, 0u) << "free blocks waiting on the deferred lists";
    EXPECT_EQ(held.fsmblks, 0u);
#endif
}

}  // namespace
