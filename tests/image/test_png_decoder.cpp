// Our PNG reader over libdeflate: every colour type and depth it reads, under each of the five
// filters, written here byte by byte (filters applied here, stored deflate blocks, checksums
// computed here), so that the judge is the PNG format and the pixels the test drew; that the
// pixels equal Pillow's and ImageMagick's is judged in test_picture_formats.py. What it does not
// read goes to libavcodec's decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/png_decoder.h"
#include "tests/image/png_support.h"

namespace {

using namespace png_test;

int channels_of(int colour_type) { return colour_type == 0 || colour_type == 3 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4; }

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Rows of samples (big-endian when 16-bit) filtered with `filter` on every line.
Bytes filtered(const Bytes& rows, std::size_t row_bytes, std::size_t bpp, int filter) {
  Bytes raw;
  for (std::size_t y = 0; y * row_bytes < rows.size(); ++y) {
    raw.push_back(std::uint8_t(filter));
    const std::uint8_t* line = &rows[y * row_bytes];
    const std::uint8_t* up = y ? line - row_bytes : nullptr;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= bpp ? line[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
      const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
      raw.push_back(std::uint8_t(line[i] - predicted));
    }
  }
  return raw;
}

struct Png {
  std::uint32_t width = 5, height = 4;  // 23 x 9 in the filter table
  int depth = 8, colour_type = 2, filter = 0;
  Bytes rows;          // unfiltered
  Bytes palette, alpha;  // PLTE, tRNS
  int idat_parts = 1;
  int interlace = 0;

  Bytes bytes() const {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32_be(header, width);
    put32_be(header, height);
    header.insert(header.end(), {std::uint8_t(depth), std::uint8_t(colour_type), 0, 0, std::uint8_t(interlace)});
    chunk(out, "IHDR", header);
    chunk(out, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    if (!palette.empty()) chunk(out, "PLTE", palette);
    if (!alpha.empty()) chunk(out, "tRNS", alpha);
    const std::size_t bits = std::size_t(channels_of(colour_type) * depth);
    const Bytes z = zlib_stored(filtered(rows, (bits * width + 7) / 8, std::max<std::size_t>(1, bits / 8), filter));
    const std::size_t part = z.size() / std::size_t(idat_parts) + 1;
    for (std::size_t at = 0; at < z.size(); at += part)
      chunk(out, "IDAT", Bytes(z.begin() + std::ptrdiff_t(at), z.begin() + std::ptrdiff_t(std::min(z.size(), at + part))));
    chunk(out, "IEND", {});
    return out;
  }
};

// Samples that make every filter's prediction matter.
Bytes samples(std::size_t count, int seed) {
  Bytes s(count);
  std::uint32_t state = std::uint32_t(seed) * 2654435761u + 1;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    // Few distinct values, so that Paeth's ties (left and above equally near) come up often.
    s[i] = std::uint8_t((state >> 24) % 5 * 60 + i % 3);
  }
  return s;
}

// What the bitmap should hold at pixel i: alpha over black, 16-bit rounded.
std::vector<int> expected(const Png& p, std::size_t i) {
  const int channels = channels_of(p.colour_type), bytes = p.depth / 8;
  auto sample = [&](int c) {
    const std::uint8_t* s = &p.rows[(i * std::size_t(channels) + std::size_t(c)) * std::size_t(bytes)];
    return bytes == 1 ? unsigned(s[0]) : unsigned(s[0]) << 8 | s[1];
  };
  const double max = bytes == 1 ? 255.0 : 65535.0;
  auto eight = [&](unsigned v, double a) { return int(v / max * a * 255.0 + 0.5); };
  if (p.colour_type == 3) {
    const unsigned index = p.rows[i];
    const double a = index < p.alpha.size() ? p.alpha[index] / 255.0 : 1.0;
    return {eight(p.palette[3 * index + 2], a), eight(p.palette[3 * index + 1], a), eight(p.palette[3 * index], a)};
  }
  const bool has_alpha = p.colour_type == 4 || p.colour_type == 6;
  const double a = has_alpha ? sample(channels - 1) / max : 1.0;
  if (p.colour_type == 0 || p.colour_type == 4) {
    const int g = eight(sample(0), a);
    return {g, g, g};
  }
  return {eight(sample(2), a), eight(sample(1), a), eight(sample(0), a)};
}

}  // namespace

TEST(PngDecoder, EveryColourTypeDepthAndFilter) {
  const struct {
    int colour_type, depth;
  } kinds[] = {{0, 8}, {2, 8}, {3, 8}, {4, 8}, {6, 8}, {0, 16}, {2, 16}, {4, 16}, {6, 16}};
  for (const auto& kind : kinds) {
    for (int filter = 0; filter <= 4; ++filter) {
      Png p;
      p.width = 23;
      p.height = 9;
      p.colour_type = kind.colour_type;
      p.depth = kind.depth;
      p.filter = filter;
      p.idat_parts = 1 + filter % 3;  // one, two or three IDAT chunks
      const std::size_t pixels = std::size_t(p.width) * p.height;
      p.rows = samples(pixels * std::size_t(channels_of(p.colour_type) * p.depth / 8), filter + 10 * kind.colour_type);
      if (p.colour_type == 3) {
        p.palette = samples(3 * 256, 99);
        p.alpha = {255, 0, 128, 7};  // fewer entries than the table: the rest are opaque
      }
      const std::string label = "type " + std::to_string(p.colour_type) + ", " + std::to_string(p.depth) +
                                " bits, filter " + std::to_string(filter);
      const PngDecodeResult got = decode_png(p.bytes(), {});
      ASSERT_FALSE(got.not_read_here) << label;
      ASSERT_NE(got.picture.dib, nullptr) << label << ": " << got.picture.problem;
      const Dib& dib = *got.picture.dib;
      ASSERT_EQ(dib.bit_count(), 24);
      ASSERT_EQ(dib.width(), int(p.width));
      ASSERT_EQ(dib.height(), int(p.height));
      for (std::size_t i = 0; i < pixels; ++i) {
        const int x = int(i % p.width), y = int(i / p.width);
        const std::uint8_t* px = dib.row(dib.height() - 1 - y) + 3 * x;
        EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), expected(p, i)) << label << ", pixel " << x << "," << y;
      }
    }
  }
}

TEST(PngDecoder, OtherKindsGoToTheOtherDecoder) {
  Png grey_key;  // tRNS on grey is a colour key, which the other decoder composes
  grey_key.colour_type = 0;
  grey_key.rows = samples(20, 1);
  grey_key.alpha = {0, 7};
  Png bits;  // four-bit grey
  bits.colour_type = 0;
  bits.depth = 4;
  bits.rows = samples(12, 2);
  Png interlaced;
  interlaced.rows = samples(60, 3);
  interlaced.interlace = 1;
  Png plain;
  plain.rows = samples(60, 4);
  Bytes bad_crc = plain.bytes();
  bad_crc[8 + 8 + 13] ^= 1;  // the IHDR CRC
  for (const Bytes& png : {grey_key.bytes(), bits.bytes(), interlaced.bytes(), bad_crc, Bytes{'n', 'o'}})
    EXPECT_TRUE(decode_png(png, {}).not_read_here);
}

TEST(PngDecoder, DamagedImageDataIsRefusedWithAReason) {
  Png p;
  p.rows = samples(60, 5);
  const Bytes good = p.bytes();
  ASSERT_NE(decode_png(good, {}).picture.dib, nullptr);
  Png short_rows = p;
  short_rows.rows.resize(45);  // three lines of four
  Png long_rows = p;
  long_rows.rows.resize(75);
  Png bad_filter = p;
  bad_filter.filter = 5;
  const struct {
    const char* name;
    Bytes png;
  } cases[] = {
      {"rows missing", short_rows.bytes()}, {"rows too many", long_rows.bytes()}, {"filter 5", bad_filter.bytes()}};
  for (const auto& c : cases) {
    const PngDecodeResult got = decode_png(c.png, {});
    EXPECT_FALSE(got.not_read_here) << c.name;
    EXPECT_EQ(got.picture.dib, nullptr) << c.name;
    EXPECT_NE(got.picture.problem.find("PNG decoder finds it damaged"), std::string::npos) << c.name << ": "
                                                                                            << got.picture.problem;
  }
}

TEST(PngDecoder, ClaimsAreCheckedBeforeAnythingOfThePicturesSize) {
  Png p;
  p.rows = samples(60, 6);
  PictureDecodeLimits limits;
  int asked = 0;
  limits.admit = [&](std::uint64_t bytes, int width, int height) {
    ++asked;
    EXPECT_EQ(bytes, 16u * 4);  // 5 pixels at 24 bits, rows padded to 4 bytes
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 4);
    return false;
  };
  EXPECT_TRUE(decode_png(p.bytes(), limits).picture.refused);
  EXPECT_EQ(asked, 1);
  PictureDecodeLimits small;
  small.max_bytes = 4 * 16;  // the inflated rows are 4 x 16 bytes, filter bytes included
  EXPECT_NE(decode_png(p.bytes(), small).picture.dib, nullptr);
  small.max_bytes = 4 * 16 - 1;
  const PngDecodeResult refused = decode_png(p.bytes(), small);
  EXPECT_EQ(refused.picture.dib, nullptr);
  EXPECT_NE(refused.picture.problem.find("5 x 4"), std::string::npos) << refused.picture.problem;
}
