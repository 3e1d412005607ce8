// The rows that load_picture builds from drivers giving blue, green, red bytes: the same pixels
// as ImageMagick decodes and as image_read_line gives, at widths on both sides of the vector
// steps (5 and 4 pixels at a time, 6 or more left; 21 with byte permutes, 22 or more left), with
// lines inside the reader's block and across its end, and for every sample layout. Pixmaps of 8-bit samples are read whole into the
// bitmap a megabyte (or 1024 rows) at a time: files cut inside one such read, at a row's end, at
// a read's end, and pictures of more rows than one read takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "image/drivers.h"
#include "image/picture_loader.h"
#include "tests/image/dib_support.h"
#include "tests/image/image_file_support.h"

namespace {

using namespace image_test;

// load_picture's bitmap as rows of red, green, blue, top row first.
RgbPicture loaded(const std::string& path) {
  RgbPicture p;
  const auto dib = load_picture(path);
  if (!dib) return p;
  p.width = dib->width();
  p.height = dib->height();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const dib_test::Rgb c = dib_test::colour_at(*dib, x, y);
      p.rgb.insert(p.rgb.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)});
    }
  return p;
}

// Bytes that differ from pixel to pixel and channel to channel, so swapped or shifted samples show.
std::uint8_t sample(int i) { return std::uint8_t((i * 37 + (i >> 3) * 11 + 5) & 0xFF); }

Bytes ppm_file(int width, int height, unsigned max_value, std::size_t keep = SIZE_MAX) {
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                           std::to_string(max_value) + "\n";
  Bytes b(head.begin(), head.end());
  for (int i = 0; i < width * height * 3; ++i) {
    if (max_value > 255) {
      const unsigned v = (unsigned(sample(i)) * 257u + unsigned(i)) % (max_value + 1);
      b.push_back(std::uint8_t(v >> 8));
      b.push_back(std::uint8_t(v));
    } else {
      b.push_back(std::uint8_t(sample(i) % (max_value + 1)));
    }
  }
  if (keep < b.size()) b.resize(keep);
  return b;
}

struct PpmCase {
  int width;
  unsigned max_value;
  std::size_t cut = 0;  // bytes left off the end: a truncated file
  int height = 3;       // 100 lines of 1000 pixels run past the reader's 256 KiB block
};

TEST(BgrLines, PixmapsMatchImageMagickAndTheLineReader) {
  const PpmCase cases[] = {
      {1, 255},   {4, 255},  {5, 255},   {6, 255},   {7, 255},   {11, 255}, {16, 255},
      {17, 255},  {33, 255}, {21, 255}, {22, 255}, {43, 255}, {44, 255}, {1, 65535}, {6, 65535}, {7, 1000},  {13, 15},  {17, 255, 40},
      {6, 65535, 9}, {1000, 255, 0, 100}, {1000, 255, 5000, 100}, {999, 65535, 0, 50},
      // 349 rows of 3000 bytes a read: cut in the middle of a row of the first read, at the end of
      // its row 50, at the end of the first read, inside the second, and one byte into row 1.
      {1000, 255, 0, 400}, {1000, 255, 1100000, 400}, {1000, 255, 3000 * 349, 400},
      {1000, 255, 3000 * 51, 400}, {1000, 255, 5000, 400}, {1000, 255, 3000 * 399 - 1, 400},
      {1, 255, 0, 3000}, {2, 255, 1001, 2100},
  };
  ScratchDir dir;
  for (const PpmCase& c : cases) {
    const std::string name = "w" + std::to_string(c.width) + "m" + std::to_string(c.max_value) + "c" +
                             std::to_string(c.cut) + ".ppm";
    const Bytes full = ppm_file(c.width, c.height, c.max_value);
    write_bytes(dir.file(name), ppm_file(c.width, c.height, c.max_value, full.size() - c.cut));
    const RgbPicture got = loaded(dir.file(name));
    ASSERT_EQ(got.width, c.width) << name;
    if (c.cut == 0) {
      EXPECT_EQ(got, decode_with_imagemagick(dir.file(name))) << name;
    }
    EXPECT_EQ(got, read_through_library(dir.file(name))) << name;
  }
}

TEST(BgrLines, RawRgbMatchesImageMagick) {
  struct RawCase {
    int width, height;
    std::size_t cut = 0;  // bytes left off the end: compared with the line reader
  };
  ScratchDir dir;
  for (const RawCase c : {RawCase{1, 2}, {5, 2}, {6, 2}, {7, 2}, {19, 2}, {1001, 100}, {1001, 100, 150000}}) {
    const std::string stem = "r" + std::to_string(c.width) + "c" + std::to_string(c.cut);
    const std::string name = stem + ".rgb";
    Bytes b;
    for (int i = 0; i < c.width * c.height * 3; ++i) b.push_back(sample(i));
    b.resize(b.size() - c.cut);
    write_bytes(dir.file(name), b);
    write_bytes(dir.file(stem + ".IPR"), std::to_string(c.width) + " " + std::to_string(c.height) + " 0 0\n");
    const RgbPicture got = loaded(dir.file(name));
    if (c.cut > 0) {
      ASSERT_EQ(got.width, c.width) << name;
      EXPECT_EQ(got, read_through_library(dir.file(name))) << name;
      continue;
    }
    const std::string out = run_output("convert -size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                       " -depth 8 " + quoted("rgb:" + dir.file(name)) + " rgb:-");
    EXPECT_EQ(got, (RgbPicture{c.width, c.height, Bytes(out.begin(), out.end())})) << name;
  }
}

TEST(BgrLines, Raw32MatchesImageMagickWithoutItsMask) {
  ScratchDir dir;
  for (const auto& [width, height] : {std::pair{1, 3}, {5, 3}, {6, 3}, {7, 3}, {9, 3}, {18, 3}, {1001, 80}}) {
    const std::string name = "q" + std::to_string(width) + ".raw";
    Bytes b(1024, 0);
    b[0] = b[1] = b[2] = 0xFF;
    b[3] = 0xF0;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%04x%04x", unsigned(width), unsigned(height));
    std::copy(digits, digits + 8, b.begin() + 20);
    for (int i = 0; i < width * height * 4; ++i) b.push_back(sample(i));
    write_bytes(dir.file(name), b);
    const RgbPicture got = loaded(dir.file(name));
    const std::string out = run_output("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                                       "+1024 -depth 8 " + quoted("rgba:" + dir.file(name)) + " -alpha off rgb:-");
    EXPECT_EQ(got, (RgbPicture{width, height, Bytes(out.begin(), out.end())})) << name;
    EXPECT_EQ(got, read_through_library(dir.file(name))) << name;
  }
}

// Runs of one colour from 1 to 200 pixels long: shorter and longer than the four pixels filled
// at a time and than a record holds, ending inside lines, at their ends and past them.
RgbPicture runs_picture(int width, int height) {
  static constexpr int lengths[] = {1, 2, 3, 4, 5, 7, 8, 13, 40, 127, 200};
  RgbPicture p{width, height, {}};
  int run = 0, left = lengths[0];
  for (int i = 0; i < width * height; ++i, --left) {
    if (left == 0) left = lengths[++run % std::size(lengths)];
    p.rgb.insert(p.rgb.end(), {sample(3 * run), sample(3 * run + 1), sample(3 * run + 2)});
  }
  return p;
}

TEST(BgrLines, TextHeaderPicMatchesWhatWasWrittenAndTheLineReader) {
  ScratchDir dir;
  for (const int width : {1, 3, 4, 5, 9, 130, 300}) {
    const RgbPicture picture = runs_picture(width, 200 / width + 3);
    for (const std::int16_t flag : {std::int16_t(4), std::int16_t(0)}) {
      const std::string name = "t" + std::to_string(width) + "f" + std::to_string(flag) + ".pic";
      ASSERT_TRUE(write_through_library(dir.file(name), picture, flag)) << name;
      const RgbPicture got = loaded(dir.file(name));
      // The 32-bit runs keep every colour; the 16-bit ones keep five bits of each.
      if (flag == 4) {
        EXPECT_EQ(got, picture) << name;
      }
      EXPECT_EQ(got, read_through_library(dir.file(name))) << name;
    }
  }
}

}  // namespace
