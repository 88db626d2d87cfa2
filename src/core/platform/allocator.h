#pragma once

#include <cstddef>

namespace quorl {

// Sets the allocator up for the app's large, short-lived buffers (Git output, record lists,
// manifest runs): each buffer of 1 MiB or more gets pages of its own, handed back to the system
// when it is freed. The C library otherwise raises that size to the largest buffer freed so far, so
// after the first large command output every later one is carved from the heap and kept there.
// Freed heap space beyond heapKeptUpTo goes back too. Call once, first thing in main.
void tuneAllocator();

// The size from which tuneAllocator gives a buffer pages of its own.
inline constexpr int ownPagesFrom = 1'048'576;
// The freed space at the heap's top that tuneAllocator keeps for later allocations.
inline constexpr int heapKeptUpTo = 4 * 1'048'576;

// Asks for large pages under the 2 MiB-aligned part of a buffer of its own pages before its first
// use, which otherwise takes one page fault every 4 KiB (the most of filling a large record list).
// Nothing for a buffer under 4 MiB. The advice leaves with the buffer's pages.
void adviseLargePages(const void *data, std::size_t bytes);

}  // namespace quorl
