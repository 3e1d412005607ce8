/*
 * Keeps freed picture memory in few arenas for reuse, and trims it back to the system when tick
 * finds the interval over.
 */
#include "platform/memory_release.h"

#include <malloc.h>

#include "platform/usable_cores.h"

void tune_allocator_for_pictures() {
  mallopt(M_ARENA_MAX, usable_cores() <= 2 ? 1 : 2);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
}

FreeMemoryReturn::FreeMemoryReturn(std::chrono::milliseconds interval)
    : interval_(interval), last_(std::chrono::steady_clock::now()) {}

void FreeMemoryReturn::tick() {
  if (std::chrono::steady_clock::now() - last_ < interval_) return;
  release_now();
}

void FreeMemoryReturn::release_now() {
  // The clock restarts here, so a direct call also puts off the next tick's trim.
  last_ = std::chrono::steady_clock::now();
  malloc_trim(0);
}
