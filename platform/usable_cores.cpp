/*
 * Asks the kernel for the mask first, then the standard library, then settles for 1.
 */
#include "platform/usable_cores.h"

#include <sched.h>

#include <thread>

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}
