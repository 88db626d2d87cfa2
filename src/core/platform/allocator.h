#pragma once

namespace quorl {

// Sets the allocator up for the app's large, short-lived buffers (Git output, record lists,
// manifest runs): each buffer of 1 MiB or more gets pages of its own, handed back to the system
// when it is freed. The C library otherwise raises that size to the largest buffer freed so far, so
// after the first large command output every later one is carved from the heap and kept there.
// Call once, first thing in main.
void tuneAllocator();

// The size from which tuneAllocator gives a buffer pages of its own.
inline constexpr int ownPagesFrom = 1'048'576;

}  // namespace quorl
