#pragma once
// Helpers shared by the PIC and raw 32-bit driver tests: files built from bytes, pictures read
// back through the library, and a most-significant-bit-first bit writer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace pic_test {

using Bytes = std::vector<std::uint8_t>;

using quenbel_test::read_bytes;

// One scratch directory for the whole test program, removed when it ends.
inline const quenbel_test::ScratchDir& scratch_dir() {
  static const quenbel_test::ScratchDir dir("pic-tests");
  return dir;
}

inline std::string write_file(const std::string& name, const Bytes& bytes) {
  const std::string path = scratch_dir().file(name);
  quenbel_test::write_bytes(path, bytes);
  return path;
}

struct Picture {
  bool opened = false;
  std::string driver;
  int width = 0, height = 0;
  std::vector<PixelWord> pixels;  // top line first
  int failed_lines = 0;           // read_line calls that answered 0
  int short_lines = 0;            // lines the driver counted as not held by the file
  PixelWord at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

inline Picture read_picture(const std::string& path) {
  Picture p;
  ImageFile* file = image_open_read(path);
  if (!file) return p;
  p.opened = true;
  p.driver = file->driver->record_name;
  p.width = file->width;
  p.height = file->height;
  p.pixels.reserve(std::size_t(p.width) * std::size_t(p.height));
  for (int y = 0; y < p.height; ++y) {
    // A line of its own per call, so that a driver writing past the width is caught by ASan.
    std::vector<PixelWord> line(std::size_t(p.width), 0xDEADBEEF);
    if (image_read_line(file, line.data()) != 1) ++p.failed_lines;
    p.pixels.insert(p.pixels.end(), line.begin(), line.end());
  }
  p.short_lines = file->lines_short;
  image_close(file);
  return p;
}

inline Picture read_bytes(const std::string& name, const Bytes& bytes) { return read_picture(write_file(name, bytes)); }

class BitWriter {
 public:
  void put(std::uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) put_bit(int((value >> i) & 1));
  }
  void put_bits(const char* text) {  // "0101" style
    for (; *text; ++text)
      if (*text == '0' || *text == '1') put_bit(*text - '0');
  }
  void put_bit(int bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= std::uint8_t(0x80 >> (used_ % 8));
    ++used_;
  }
  std::size_t bit_count() const { return used_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

}  // namespace pic_test
