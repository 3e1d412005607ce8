#include "convert/picture_format.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Little-endian fields of the header, read only inside the bounds the caller checked.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

constexpr std::size_t header_size = 40;

}  // namespace

bool parse_bitmap_format(const std::uint8_t* bytes, std::size_t size, PictureFormat& format) {
  if (!bytes || size < header_size) return false;
  const std::uint32_t bi_size = le32(bytes);
  if (bi_size < header_size || bi_size > size) return false;
  const std::int32_t width = std::int32_t(le32(bytes + 4));
  const std::int32_t height = std::int32_t(le32(bytes + 8));
  const std::uint16_t bit_count = le16(bytes + 14);
  const std::uint32_t compression = le32(bytes + 16);
  const std::uint32_t colours_used = le32(bytes + 32);
  if (compression != 0) return false;  // BI_RGB only
  if (bit_count != 8 && bit_count != 24) return false;
  // The height's sign gives the row order; INT32_MIN has no magnitude and is refused with the rest.
  if (width < 1 || width > max_picture_side || height == 0 || height < -max_picture_side ||
      height > max_picture_side)
    return false;

  PictureFormat f;
  f.width = width;
  f.height = std::abs(height);
  f.top_down = height < 0;
  f.bit_count = bit_count;
  f.stride = ((std::int64_t(width) * bit_count + 31) / 32) * 4;
  f.image_size = f.stride * f.height;
  if (f.image_size > max_picture_bytes) return false;

  if (bit_count == 8) {
    if (colours_used > 256) return false;
    const std::size_t wanted = colours_used ? colours_used : 256;
    const std::size_t present = std::min(wanted, (size - bi_size) / 4);
    const std::uint8_t* table = bytes + bi_size;
    for (std::size_t i = 0; i < present; ++i) {
      const std::uint8_t* q = table + 4 * i;  // blue, green, red, reserved
      f.palette[i] = 0xFF000000u | (std::uint32_t(q[2]) << 16) | (std::uint32_t(q[1]) << 8) | q[0];
    }
    for (std::size_t i = present; i < 256; ++i) f.palette[i] = 0xFF000000u;
    // An 8-bit header without any colour table: show the indices as grey levels.
    if (present == 0)
      for (std::uint32_t i = 0; i < 256; ++i) f.palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
  }
  format = f;
  return true;
}
