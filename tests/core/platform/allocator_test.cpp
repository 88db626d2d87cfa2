#include "core/platform/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace quorl;

namespace {

[[maybe_unused]] void *touched(size_t size)
{
    void *bytes = std::malloc(size);
    std::memset(bytes, 1, size);
    asm volatile("" : : "r"(bytes) : "memory");
    return bytes;
}

}  // namespace

// After a large buffer is freed, a smaller one still above the threshold gets pages of its own,
// so that freeing it hands them back, rather than being carved from the heap and kept.
TEST(TunedAllocator, LargeBuffersKeepPagesOfTheirOwnAfterALargerOneIsFreed)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the C library's own allocator is not in use";
#else
    tuneAllocator();
    std::free(touched(16 * size_t(ownPagesFrom)));
    const size_t before = mallinfo2().hblkhd;
    void *second = touched(2 * size_t(ownPagesFrom));
    EXPECT_GE(mallinfo2().hblkhd, before + 2 * size_t(ownPagesFrom));
    std::free(second);
    EXPECT_EQ(mallinfo2().hblkhd, before);
#endif
}
