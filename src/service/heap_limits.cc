/*
 * Sets glibc's allocator limits and, when asked, trims freed memory back to the system, but only
 * if more than the retained amount is free.
 */
#include "service/heap_limits.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace threadmere {

void limit_heap_growth() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, HEAP_ARENAS);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(HEAP_MAP_THRESHOLD_BYTES));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(HEAP_TRIM_THRESHOLD_BYTES));
#endif
}

void release_free_heap() {
#if defined(__GLIBC__)
  if (mallinfo2().fordblks > HEAP_RETAINED_FREE_BYTES) malloc_trim(0);
#endif
}

}  // namespace threadmere
