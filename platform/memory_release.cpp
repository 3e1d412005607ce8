#include "platform/memory_release.h"

#include <malloc.h>

void tune_allocator_for_pictures() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
}

FreeMemoryReturn::FreeMemoryReturn(std::chrono::milliseconds interval)
    : interval_(interval), last_(std::chrono::steady_clock::now()) {}

void FreeMemoryReturn::tick() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < interval_) return;
  last_ = now;
  malloc_trim(0);
}
