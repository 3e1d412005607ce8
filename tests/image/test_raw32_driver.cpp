// Raw 32-bit pictures: a 1024-byte header with hexadecimal sizes, then red, green, blue, mask.
#include <gtest/gtest.h>

#include <cstring>

#include "image/drivers.h"
#include "pic_support.h"

namespace {

using namespace pic_test;

// The header with the size digits as given, the filler bytes set to fill.
Bytes raw32_header(const char* width_digits, const char* height_digits, std::uint8_t fill = 0) {
  Bytes b(1024, fill);
  b[0] = b[1] = b[2] = 0xFF;
  b[3] = 0xF0;
  std::memcpy(b.data() + 20, width_digits, 4);
  std::memcpy(b.data() + 24, height_digits, 4);
  return b;
}

// Distinct bytes for every pixel of every line.
std::uint8_t pixel_byte(int x, int y, int channel) { return std::uint8_t(x * 7 + y * 13 + channel * 61); }

Bytes raw32_file(int width, int height, std::size_t keep = SIZE_MAX) {
  char w[5], h[5];
  std::snprintf(w, sizeof w, "%04X", unsigned(width));
  std::snprintf(h, sizeof h, "%04x", unsigned(height));
  Bytes b = raw32_header(w, h, 0x5A);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) b.push_back(pixel_byte(x, y, c));
  if (keep < b.size()) b.resize(keep);
  return b;
}

TEST(Raw32Driver, SizeDigits) {
  struct Case {
    const char* width;
    const char* height;
    int expected_width, expected_height;  // 0: refused
  };
  const Case cases[] = {
      {"0280", "01E0", 640, 480}, {"0280", "01e0", 640, 480}, {"0001", "7fff", 1, 32767},
      {"00-5", "00 3", 5, 3},     // neither digit nor letter counts 0
      {"00g0", "000a", 256, 10},  // letters count on beyond "f"
      {"0000", "0010", 0, 0},     {"8000", "0010", 0, 0},     {"0010", "ZZZZ", 0, 0},
  };
  for (const Case& c : cases) {
    Bytes b = raw32_header(c.width, c.height);
    b.resize(b.size() + 16, 0);
    const Picture p = read_bytes("size.raw", b);
    EXPECT_EQ(p.opened, c.expected_width != 0) << c.width << " " << c.height;
    if (!p.opened) continue;
    EXPECT_EQ(p.driver, "Raw32Driver");
    EXPECT_EQ(p.width, c.expected_width);
    EXPECT_EQ(p.height, c.expected_height);
  }
}

TEST(Raw32Driver, OtherMagicOrShortHeaderRefused) {
  Bytes f1 = raw32_file(2, 2);
  f1[3] = 0xF1;
  EXPECT_FALSE(read_bytes("f1.raw", f1).opened);
  EXPECT_FALSE(read_bytes("short.raw", raw32_file(2, 2, 1000)).opened);
}

TEST(Raw32Driver, PixelBytesAfterTheHeader) {
  Bytes b = raw32_header("0002", "0001", 0xEE);  // whatever the filler holds
  for (std::uint8_t v : {0x10, 0x20, 0x30, 0x40, 0xFF, 0x00, 0x80, 0x01}) b.push_back(v);
  const Picture p = read_bytes("px.raw", b);
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.pixels, (std::vector<PixelWord>{0x20103040, 0x00FF8001}));
  EXPECT_EQ(pixel_green(p.pixels[0]), 0x20u);
  EXPECT_EQ(pixel_red(p.pixels[0]), 0x10u);
  EXPECT_EQ(pixel_mask(p.pixels[0]), 0x40u);
}

// Widths around and beyond the 4096-pixel block: lines come in order, none lost at a refill.
TEST(Raw32Driver, LinesInOrderAcrossBlocks) {
  for (const auto& [width, height] : {std::pair{1000, 13}, {4096, 3}, {4097, 3}, {5000, 4}, {3, 9000}}) {
    const Picture p = read_bytes("lines.raw", raw32_file(width, height));
    ASSERT_TRUE(p.opened) << width;
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(p.at(x, y), make_pixel(pixel_byte(x, y, 0), pixel_byte(x, y, 1), pixel_byte(x, y, 2),
                                         pixel_byte(x, y, 3)))
            << width << ": " << x << "," << y;
    EXPECT_EQ(p.failed_lines, 0);
  }
}

TEST(Raw32Driver, TruncatedFileReadsZeroForMissingPixels) {
  const int width = 6, height = 4;
  const Picture p = read_bytes("trunc.raw", raw32_file(width, height, 1024 + 4 * 9 + 2));
  ASSERT_TRUE(p.opened);
  for (int i = 0; i < width * height; ++i) {
    const int x = i % width, y = i / width;
    const PixelWord whole = make_pixel(pixel_byte(x, y, 0), pixel_byte(x, y, 1), pixel_byte(x, y, 2), pixel_byte(x, y, 3));
    const PixelWord expected = i < 9 ? whole : i == 9 ? whole & 0xFFFF0000u : 0u;  // at 9 red and green only
    EXPECT_EQ(p.pixels[std::size_t(i)], expected) << i;
  }
}

}  // namespace
