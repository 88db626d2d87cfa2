#include "core/platform/allocator.h"

#include <cstdint>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quorl {

void tuneAllocator()
{
#ifdef __GLIBC__
    // A fixed threshold also keeps the heap's trim threshold at its default, so freed space at the
    // heap's top goes back as well.
    mallopt(M_MMAP_THRESHOLD, ownPagesFrom);
#endif
}

void adviseLargePages(const void *data, std::size_t bytes)
{
#ifdef __linux__
    constexpr std::uintptr_t large = std::uintptr_t(2) << 20;
    if (!data || bytes < 2 * large)
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + large - 1) & ~(large - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(large - 1);
    // Advice only: a kernel without large pages refuses it and nothing else changes.
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace quorl
