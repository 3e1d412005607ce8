// Raw 32-bit pictures: a 1024-byte header starting FF FF FF F0 with the width and height as
// four hexadecimal digits at offsets 20 and 24, then red, green, blue, mask bytes per pixel,
// top line first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "image/block_reader.h"
#include "image/drivers.h"
#include "image/pixel_rows.h"

namespace {

constexpr std::size_t header_size = 1024;
// A quarter of a megabyte at a time: fewer reads cost less than the pixels' copy.
constexpr std::size_t block_pixels = 65536;
constexpr std::int32_t max_side = 32767;

struct Raw32State {
  std::FILE* stream = nullptr;
  BlockReader reader;
  std::vector<std::uint8_t> line_bytes;
};

// A letter counts 10 plus its distance from "a" whatever its case (so also beyond "f"); a
// character that is neither digit nor letter counts 0.
std::int32_t size_digits(const std::uint8_t* digits) {
  std::int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = digits[i];
    std::int32_t digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'z') digit = 10 + (c - 'a');
    else if (c >= 'A' && c <= 'Z') digit = 10 + (c - 'A');
    value = value * 16 + digit;
  }
  return value;
}

std::int16_t raw32_probe(ImageFile* file, std::FILE* stream, const std::uint8_t* header32) {
  if (header32[0] != 0xFF || header32[1] != 0xFF || header32[2] != 0xFF || header32[3] != 0xF0) return 0;
  std::uint8_t header[header_size];
  const bool complete = std::fread(header, 1, header_size, stream) == header_size;
  const std::int32_t width = complete ? size_digits(header + 20) : 0;
  const std::int32_t height = complete ? size_digits(header + 24) : 0;
  if (width <= 0 || height <= 0 || width > max_side || height > max_side) {
    std::clearerr(stream);
    std::rewind(stream);
    return 0;
  }
  file->driver = &Raw32Driver;
  file->width = std::int16_t(width);
  file->height = std::int16_t(height);
  file->variant = 1;
  return 1;
}

std::int16_t raw32_open(ImageFile* file, std::FILE* stream, std::int16_t) {
  if (file->mode != 0 || file->width <= 0) return 0;  // read-only format
  std::unique_ptr<Raw32State> s(new (std::nothrow) Raw32State);
  if (!s) return 0;
  s->stream = stream;
  const std::size_t line_size = std::size_t(file->width) * 4;
  // The block holds 4096 pixels, or one line of a wider picture.
  if (!s->reader.attach(stream, std::max(block_pixels * 4, line_size))) return 0;
  try {
    s->line_bytes.resize(line_size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  file->row_offset = header_size;
  file->row_bytes = line_size;
  file->state = s.release();
  return 1;
}

// Pixels the file does not have read as 0; only a stream error fails the call.
std::int16_t raw32_read_line(ImageFile* file, PixelWord* line) {
  Raw32State& s = *static_cast<Raw32State*>(file->state);
  s.reader.read_bytes(s.line_bytes.data(), s.line_bytes.size());
  if (s.reader.last_count() < s.line_bytes.size()) ++file->lines_short;
  for (std::size_t x = 0, at = 0; at < s.line_bytes.size(); ++x, at += 4)
    line[x] = make_pixel(s.line_bytes[at], s.line_bytes[at + 1], s.line_bytes[at + 2], s.line_bytes[at + 3]);
  return s.reader.error() ? 0 : 1;
}

std::int16_t raw32_read_bgr_line(ImageFile* file, std::uint8_t* row) {
  Raw32State& s = *static_cast<Raw32State*>(file->state);
  // From the reader's block where the line lies in it whole.
  if (const std::uint8_t* bytes = s.reader.read_in_place(s.line_bytes.size())) {
    rgbx_to_bgr(bytes, row, std::size_t(file->width));
    return 1;
  }
  s.reader.read_bytes(s.line_bytes.data(), s.line_bytes.size());
  if (s.reader.last_count() < s.line_bytes.size()) ++file->lines_short;
  rgbx_to_bgr(s.line_bytes.data(), row, std::size_t(file->width));
  return s.reader.error() ? 0 : 1;
}

std::int16_t raw32_write_line(ImageFile*, const PixelWord*) { return 0; }

std::int16_t raw32_close(ImageFile* file) {
  auto* s = static_cast<Raw32State*>(file->state);
  if (s) {
    std::fclose(s->stream);
    delete s;
  }
  file->state = nullptr;
  return 1;
}

}  // namespace

constexpr ImageDriver Raw32Driver_record{"", raw32_probe, raw32_open, raw32_write_line, raw32_read_line, raw32_close,
                                         "Raw32Driver", raw32_read_bgr_line, nullptr};
const ImageDriver Raw32Driver = Raw32Driver_record;
