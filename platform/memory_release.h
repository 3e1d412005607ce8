#pragma once
// Keeping the allocator's footprint to what a long run's live data needs: pictures are freed by
// other threads than the ones that allocated them, and glibc would otherwise keep that memory.
#include <chrono>

// Sets glibc's allocator up for pictures that many threads allocate and free. Two arenas in
// all, one on up to two cores: with one arena per thread, each worker's arena keeps the free
// memory of pictures other threads released, and the footprint creeps with the length of a run.
// A single arena makes many threads contend for it; where no more than two threads run at once
// it costs nothing and keeps the peak lower and steadier. Pictures up to 32 MB (a 4K frame is
// 25 MB) come from the arenas, where their memory is reused, instead of mappings of their own
// faulted in anew at every picture. An arena grows 64 MB at a time and is trimmed on a free
// only past 256 MB at its top: growing and trimming it a picture at a time changes the
// process's mappings at every picture, which stalls the page faults of every thread and
// interrupts every core they run on. What is kept free is handed back by FreeMemoryReturn.
// Call once, before threads start. bench/README.md has the measurements behind these choices.
void tune_allocator_for_pictures();

// Hands memory the allocator holds free back to the system, at most once per interval (a
// trim walks every arena, so not at every frame). One thread calls it.
class FreeMemoryReturn {
 public:
  explicit FreeMemoryReturn(std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  void tick();
  void release_now();  // at once: a run has ended

 private:
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_;
};
