#pragma once
// Shared helpers of the image library tests: scratch directories, byte files, whole-picture
// reads through the library, and decoding by independent tools (Pillow, ImageMagick).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace image_test {

namespace fs = std::filesystem;

using quenbel_test::read_bytes;
using quenbel_test::ScratchDir;
using quenbel_test::write_bytes;

using Bytes = std::vector<std::uint8_t>;

inline void put_le16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
inline void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  put_le16(b, at, v);
  put_le16(b, at + 2, v >> 16);
}
inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// A picture as rows of red, green, blue bytes, top row first.
struct RgbPicture {
  int width = 0;
  int height = 0;
  Bytes rgb;  // width * height * 3
  bool operator==(const RgbPicture&) const = default;
};

struct ImageCloser {
  void operator()(ImageFile* f) const { image_close(f); }
};
using ImagePtr = std::unique_ptr<ImageFile, ImageCloser>;

// Every line through image_read_line; an empty picture when the file does not open.
inline RgbPicture read_through_library(const std::string& path) {
  RgbPicture picture;
  ImagePtr file(image_open_read(path));
  if (!file) return picture;
  picture.width = file->width;
  picture.height = file->height;
  std::vector<PixelWord> line(std::size_t(file->width));
  for (int y = 0; y < file->height; ++y) {
    EXPECT_EQ(image_read_line(file.get(), line.data()), 1) << path << " line " << y;
    for (PixelWord w : line) {
      picture.rgb.push_back(std::uint8_t(pixel_red(w)));
      picture.rgb.push_back(std::uint8_t(pixel_green(w)));
      picture.rgb.push_back(std::uint8_t(pixel_blue(w)));
    }
  }
  EXPECT_EQ(image_close(file.release()), 1);
  return picture;
}

// Writes the picture through image_open_write with the flag; false on any failure.
inline bool write_through_library(const std::string& path, const RgbPicture& picture, std::int16_t flag) {
  ImageFile* file = image_open_write(path, std::int16_t(picture.width), std::int16_t(picture.height), flag);
  if (!file) return false;
  std::vector<PixelWord> line(std::size_t(picture.width));
  bool ok = true;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = &picture.rgb[(std::size_t(y) * picture.width + x) * 3];
      line[std::size_t(x)] = make_pixel(p[0], p[1], p[2]);
    }
    ok = image_write_line(file, line.data()) == 1 && ok;
  }
  return image_close(file) == 1 && ok;
}

// A picture with a distinct colour at nearly every pixel, so row or column mix-ups show.
inline RgbPicture gradient_picture(int width, int height) {
  RgbPicture p{width, height, {}};
  p.rgb.reserve(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      p.rgb.push_back(std::uint8_t(x * 7 + y));
      p.rgb.push_back(std::uint8_t(y * 5 + (x >> 8)));
      p.rgb.push_back(std::uint8_t((x ^ y) * 3));
    }
  return p;
}

inline std::string run_output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Pillow's decoding, converted to 8-bit RGB. extra: Python text that opens the file as `im`
// differently (raw RGB needs its size).
inline RgbPicture decode_with_pillow(const std::string& path, const std::string& open = "Image.open(p)") {
  const std::string script = "import sys; from PIL import Image; p=sys.argv[1]; im=" + open +
                             ".convert('RGB'); sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())";
  const std::string out = run_output("/usr/bin/python3 -c " + quoted(script) + " " + quoted(path) + " 2>/dev/null");
  RgbPicture p;
  const std::size_t eol = out.find('\n');
  if (eol == std::string::npos || std::sscanf(out.c_str(), "%d %d", &p.width, &p.height) != 2) return {};
  p.rgb.assign(out.begin() + std::ptrdiff_t(eol) + 1, out.end());
  return p;
}

// ImageMagick's decoding, taken at 16 bits per sample and rounded to the nearest 8-bit value
// (its own reduction to 8 bits truncates; the library rounds).
inline RgbPicture decode_with_imagemagick(const std::string& path) {
  RgbPicture p;
  const std::string size = run_output("identify -format '%w %h' " + quoted(path) + " 2>/dev/null");
  if (std::sscanf(size.c_str(), "%d %d", &p.width, &p.height) != 2) return {};
  const std::string out = run_output("convert " + quoted(path) + " -depth 16 -endian MSB rgb:- 2>/dev/null");
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    const unsigned sample = unsigned(std::uint8_t(out[i])) << 8 | std::uint8_t(out[i + 1]);
    p.rgb.push_back(std::uint8_t((sample * 255 + 32767) / 65535));
  }
  return p;
}

inline void PrintTo(const RgbPicture& p, std::ostream* os) {
  *os << p.width << "x" << p.height << " with " << p.rgb.size() << " bytes";
  for (std::size_t i = 0; i < p.rgb.size() && i < 12; ++i) *os << (i ? "," : ": ") << int(p.rgb[i]);
}

}  // namespace image_test
