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
    mallopt(M_MMAP_THRESHOLD, ownPagesFrom);
    // Freed space at the heap's top goes back once it passes a few MiB. Below that it is kept for
    // the next read: giving back and touching again the few hundred KiB that a small read takes
    // made its time vary tenfold, as each first touch of a page costs more than the read of it.
    mallopt(M_TRIM_THRESHOLD, heapKeptUpTo);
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
