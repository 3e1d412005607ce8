#pragma once
// Keeping the allocator's footprint to what a long run's live data needs: pictures are freed by
// other threads than the ones that allocated them, and glibc would otherwise keep that memory.
#include <chrono>

// Caps glibc's per-thread arenas at two. With one arena per thread, each worker's arena keeps
// the free memory of pictures other threads released, and the footprint creeps with the length
// of a run; two keep the contention of many threads low. Call once, before threads start.
void limit_allocation_arenas();

// Hands memory the allocator holds free back to the system, at most once per interval (a
// trim walks every arena, so not at every frame). One thread calls it.
class FreeMemoryReturn {
 public:
  explicit FreeMemoryReturn(std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  void tick();

 private:
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_;
};
