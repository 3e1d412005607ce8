#pragma once
// The format of the pictures a movie is written from, read from a BITMAPINFO: size, row order,
// depth and colour table. FFmpeg-free.
#include <array>
#include <cstddef>
#include <cstdint>

struct PictureFormat {
  int width = 0;
  int height = 0;         // always positive
  bool top_down = false;  // rows stored top line first (the header's height was negative)
  int bit_count = 0;      // 8 (with palette) or 24 (blue, green, red)
  // 8 bits: 256 entries as 0xFFRRGGBB, those the colour table does not give are black.
  std::array<std::uint32_t, 256> palette{};
  std::int64_t stride = 0;      // bytes per row, a multiple of 4
  std::int64_t image_size = 0;  // stride * height

  bool same_layout(const PictureFormat& other) const {
    return width == other.width && height == other.height && top_down == other.top_down &&
           bit_count == other.bit_count;
  }
  bool operator==(const PictureFormat& other) const {
    return same_layout(other) && (bit_count != 8 || palette == other.palette);
  }
};

// Pictures are at most 32767 pixels each way, and one frame must fit an AVI chunk and an FFmpeg
// packet (both sized in signed 32 bits).
inline constexpr int max_picture_side = 32767;
inline constexpr std::int64_t max_picture_bytes = 0x7FFFFFFF - 1024;

// Reads a BITMAPINFO of `size` bytes: a header of at least 40 bytes (its biSize), uncompressed,
// 8 or 24 bits per pixel, then for 8 bits its colour table (biClrUsed entries, 0 meaning 256; as
// many as the bytes hold; none at all gives a grey ramp). False for anything else.
bool parse_bitmap_format(const std::uint8_t* bytes, std::size_t size, PictureFormat& format);
