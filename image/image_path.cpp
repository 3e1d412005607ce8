#include "image/image_path.h"

std::FILE* image_open_stream(const std::string& name, const char* mode) {
  return std::fopen(name.c_str(), mode);
}
