// How the process keeps its heap from growing across requests. glibc's
// allocator gives each thread that meets contention an arena of its own and
// keeps what a request freed for later; with several request workers and
// large responses, resident memory only grows. limit_heap_growth() runs once
// at start-up, before the server's threads exist; release_free_heap() runs
// after a response, on any thread. Elsewhere than glibc both do nothing.
#pragma once

#include <cstddef>

namespace threadmere {

// Arenas shared by every thread: two let two request workers allocate side
// by side; more would only hold more freed memory.
inline constexpr int HEAP_ARENAS = 2;
// Blocks at least this large (response bodies, row vectors) are mapped on
// their own and go back to the system as soon as they are freed. Fixed, so
// that glibc does not raise it after the first large block is freed.
inline constexpr size_t HEAP_MAP_THRESHOLD_BYTES = 512 * 1024;
// Free memory at the top of the heap beyond this goes back at once.
inline constexpr size_t HEAP_TRIM_THRESHOLD_BYTES = 1024 * 1024;
// Free memory held inside the arenas beyond this is returned after a response.
inline constexpr size_t HEAP_RETAINED_FREE_BYTES = 16 * 1024 * 1024;

void limit_heap_growth();
void release_free_heap();

}  // namespace threadmere
