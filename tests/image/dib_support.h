#pragma once
// Builds small Windows bitmap files byte by byte for the reader's tests, and reads bitmaps
// back as plain colours.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/dib.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace dib_test {

struct Bgrx {
  std::uint8_t b = 0, g = 0, r = 0, x = 0;
};

struct BmpSpec {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: rows stored top first
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::vector<std::uint32_t> masks;  // after a 40-byte header, inside a longer one
  std::vector<Bgrx> palette;         // 3 bytes an entry with the 12-byte header, else 4
  std::vector<std::uint8_t> pixels;  // exactly as stored
  std::optional<std::uint32_t> pixel_offset;  // default: right after the palette
};

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::vector<std::uint8_t> bmp_bytes(const BmpSpec& s) {
  std::vector<std::uint8_t> info;
  if (s.header_size == 12) {
    put32(info, 12), put16(info, std::uint32_t(s.width)), put16(info, std::uint32_t(s.height));
    put16(info, s.planes), put16(info, s.bits);
  } else {
    put32(info, s.header_size), put32(info, std::uint32_t(s.width)), put32(info, std::uint32_t(s.height));
    put16(info, s.planes), put16(info, s.bits);
    if (s.header_size > 16) {
      put32(info, s.compression), put32(info, 0), put32(info, 2835), put32(info, 2835);
      put32(info, s.colours_used), put32(info, 0);
    }
    if (s.header_size > 40 && s.header_size != 64)
      for (std::uint32_t m : s.masks) put32(info, m);
    info.resize(s.header_size, 0);
    if (s.header_size == 40)
      for (std::uint32_t m : s.masks) put32(info, m);
  }
  for (const Bgrx& c : s.palette) {
    info.push_back(c.b), info.push_back(c.g), info.push_back(c.r);
    if (s.header_size != 12) info.push_back(c.x);
  }
  const std::uint32_t offset = s.pixel_offset.value_or(std::uint32_t(14 + info.size()));
  std::vector<std::uint8_t> out{'B', 'M'};
  put32(out, std::uint32_t(14 + info.size() + s.pixels.size()));
  put32(out, 0);
  put32(out, offset);
  out.insert(out.end(), info.begin(), info.end());
  out.resize(std::max<std::size_t>(out.size(), offset), 0);
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  return out;
}

inline std::unique_ptr<Dib> decode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
      fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"), &std::fclose);
  return read_dib_stream(stream.get());
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The colour of pixel x on line y, lines counted from the top of the picture.
inline Rgb colour_at(const Dib& dib, int x, int y) {
  const std::uint8_t* row = dib.row(dib.height() - 1 - y);
  if (dib.bit_count() == 8) {
    const RgbQuad& q = dib.colours().at(row[x]);
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
  }
  return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
}

using quenbel_test::ScratchDir;
using quenbel_test::write_bytes;

}  // namespace dib_test
