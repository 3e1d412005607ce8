#include "image/image_path.h"

#include <cstring>

#include "platform/file_lookup.h"

std::FILE* image_open_stream(const std::string& name, const char* mode) {
  // Names written for DOS may differ from the file on disk in letter case; an existing file is
  // found without regard to it. New files take the name as given.
  const bool reading = std::strchr(mode, 'r') != nullptr && std::strchr(mode, '+') == nullptr;
  std::string path;
  if (reading) {
    if (auto found = find_existing_file(name)) path = std::move(*found);
  }
  if (path.empty()) path = native_path(name);
  return std::fopen(path.c_str(), mode);
}
