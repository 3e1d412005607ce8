// The format sniff over arbitrary first bytes: a name or null, never a read past `size`.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/picture_sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that the sanitizer sees any read beyond them.
  std::vector<std::uint8_t> head(data, data + size);
  const char* format = sniff_picture_format(head.data(), head.size());
  if (format && std::strlen(format) == 0) __builtin_trap();
  return 0;
}
