/*
 * Splits cores between loading and encoding, treating core counts below one as one.
 */
#include "convert/worker_split.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

int loader_cores(int cores, bool decoded_pictures) {
  cores = std::max(cores, 1);
  // 8 cores give max(4, 5) = 5; 2 cores give 2.
  if (decoded_pictures) return std::max(std::min(cores, 4), cores * 2 / 3);
  return cores / 4;
}

int load_threads_from_environment() {
  const char* text = std::getenv("QUENBEL_LOAD_THREADS");
  if (!text || *text == '\0') return -1;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (*end != '\0' || n < 0 || n > 64) return -1;
  return int(n);
}

std::uint64_t memory_for_encoders(std::uint64_t budget, std::uint64_t physical_bytes) {
  if (budget == 0) return physical_bytes;
  // Capping the budget before multiplying keeps the product from wrapping round.
  return std::min(budget, std::numeric_limits<std::uint64_t>::max() / 4) * 4;
}

int encoder_threads(int cores, int loaders, bool frames_stand_alone, std::int64_t movie_runs) {
  cores = std::max(cores, 1);
  // On 8 cores, 9 to 16 runs get a thread each; 17 runs, or 0, get 8 threads.
  if (!frames_stand_alone) return movie_runs > cores && movie_runs <= 2 * std::int64_t(cores) ? int(movie_runs) : cores;
  return std::max(std::min(cores, 2), cores - std::max(loaders, 0));
}
