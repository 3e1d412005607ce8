#pragma once
// Runs one reading driver over arbitrary bytes the way the library does: probe on the first 32
// bytes, open through the record the probe chose, read lines, close. It must refuse or deliver
// whole lines, never fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/drivers.h"

namespace fuzz_pic {

// Enough lines to reach every decoding state without spending minutes on a 32767 x 32767 header:
// a line wider than max_width is not decoded at all, and past the end of the data (where every
// pixel costs a full decode of zero bits) two short lines are enough.
constexpr std::size_t pixel_budget = std::size_t(1) << 12;
constexpr int max_width = 2048;
constexpr int short_lines_read = 2;

inline void read_with(const ImageDriver& driver, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;  // fmemopen refuses an empty buffer
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!stream) return;
  std::uint8_t header[32] = {};
  std::memcpy(header, data, size < 32 ? size : 32);
  ImageFile file;
  if (!driver.probe(&file, stream, header) || !file.driver || !file.driver->open(&file, stream, 0)) {
    std::fclose(stream);
    return;
  }
  if (file.width <= 0 || file.height <= 0) std::abort();
  // A sentinel after the line catches a write past the width even without a sanitizer. Drivers
  // that also give blue, green, red rows take every other line that way, into a row as long as
  // the line's bytes and a sentinel.
  std::vector<PixelWord> line(std::size_t(file.width) + 1, 0);
  std::vector<std::uint8_t> row(std::size_t(file.width) * 3 + 4, 0);
  std::size_t pixels = 0;
  for (int y = 0; y < file.height && file.width <= max_width && pixels < pixel_budget &&
                  file.lines_short < short_lines_read;
       ++y, pixels += std::size_t(file.width)) {
    if (file.driver->read_bgr_line && y % 2 == 1) {
      std::memset(row.data() + row.size() - 4, 0xA5, 4);
      file.driver->read_bgr_line(&file, row.data());
      for (std::size_t i = row.size() - 4; i < row.size(); ++i)
        if (row[i] != 0xA5) std::abort();
      continue;
    }
    line.back() = 0xA5A5A5A5;
    file.driver->read_line(&file, line.data());
    if (line.back() != 0xA5A5A5A5) std::abort();
  }
  file.driver->close(&file);  // closes the stream
}

}  // namespace fuzz_pic
