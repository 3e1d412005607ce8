/*
 * Cuts the steady clock's milliseconds to their low 32 bits, so 4294967297 ms (about 49.7 days)
 * reads as 1.
 */
#include "platform/tick_count.h"

#include <chrono>

std::uint32_t GetTickCount() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(milliseconds));
}
