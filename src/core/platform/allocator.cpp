#include "core/platform/allocator.h"

#ifdef __GLIBC__
#include <malloc.h>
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

}  // namespace quorl
