/*
 * Multiplies two sysconf values, both widened first so that a 32-bit long cannot overflow.
 */
#include "platform/memory_size.h"

#include <unistd.h>

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return std::uint64_t(pages) * std::uint64_t(page_size);
}
