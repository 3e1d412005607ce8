#pragma once
// Shared by the image fuzz targets: puts the input into a file of a chosen name and reads a
// handle's lines, with a cap so that a header claiming 32767 × 32767 does not stall a run.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "image/image_file.h"

namespace fuzz_image {

// The files named here are removed when the target exits normally: they live in memory.
inline std::string scratch_name(const char* leaf) {
  struct Names {
    std::vector<std::string> paths;
    ~Names() {
      for (const std::string& path : paths) ::unlink(path.c_str());
    }
  };
  static Names names;
  const std::string path = fuzz_scratch::base() + "/quenbel_fuzz_" + std::to_string(::getpid()) + "_" + leaf;
  if (std::find(names.paths.begin(), names.paths.end(), path) == names.paths.end()) names.paths.push_back(path);
  return path;
}

inline bool put_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Reads lines through read_line until the height or 16384 pixels, or until two lines came short
// (every later one is black too): enough to reach every state of a reader without spending the
// run on what a header claiming 32767 x 32767 costs (a bit-stream PIC line of 32767 pixels takes
// over 3 ms here). A picture wider than that is only opened.
template <typename ReadLine>
void read_lines(const ImageFile& file, ReadLine read_line) {
  if (file.width <= 0 || file.height <= 0) __builtin_trap();  // an open that succeeded must give a size
  std::vector<PixelWord> line(std::size_t(file.width));
  std::uint64_t pixels = std::uint64_t(file.width);
  for (int y = 0; y < file.height && pixels <= (1u << 14) && file.lines_short < 2;
       ++y, pixels += std::uint64_t(file.width)) {
    if (!read_line(line.data())) break;
  }
}

}  // namespace fuzz_image
