#include "platform/module_path.h"

#include <unistd.h>

#include <vector>

std::string module_file_name() {
  // readlink does not say when it cut the link short, so grow until it leaves room.
  for (std::size_t size = 256; size <= (1u << 20); size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
  }
  return {};
}
