// Every benchmark runs with the allocator set up as the app sets it up, before main.

#include "core/platform/allocator.h"

namespace {

[[maybe_unused]] const bool tuned = (quorl::tuneAllocator(), true);

}  // namespace
