// JPEG through libjpeg: files cut short, a crafted scan flood and claims checked before the
// bitmap is made. The fixtures are written here with libjpeg's own compressor; that the pixels
// equal Pillow's decode is judged in test_picture_formats.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "image/picture_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A width × height gradient with some texture, so that every block has AC coefficients.
Bytes write_jpeg(int width, int height, bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> line(std::size_t(width) * 3);
  while (info.next_scanline < info.image_height) {
    const int y = int(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      line[std::size_t(3 * x)] = std::uint8_t(x * 255 / width);
      line[std::size_t(3 * x + 1)] = std::uint8_t(y * 255 / height);
      line[std::size_t(3 * x + 2)] = std::uint8_t((x * 7 + y * 13) % 256);
    }
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

std::vector<std::uint8_t> pixels(const Dib& dib) {
  std::vector<std::uint8_t> all;
  for (int y = 0; y < dib.height(); ++y) all.insert(all.end(), dib.row(y), dib.row(y) + dib.width() * 3);
  return all;
}

// Where the marker `code` (0xFF code) first starts, from `from` on.
std::size_t find_marker(const Bytes& jpeg, std::uint8_t code, std::size_t from = 2) {
  for (std::size_t i = from; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  return std::string::npos;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(JpegDecoder, FilesCutShortAreRefusedWithAReason) {
  const Bytes whole = write_jpeg(64, 40, false);
  const DecodedPicture good = decode_picture(whole, PictureFormat::Jpeg);
  ASSERT_NE(good.dib, nullptr) << good.problem;
  EXPECT_EQ(good.dib->width(), 64);
  EXPECT_EQ(good.dib->height(), 40);
  const std::size_t scan = find_marker(whole, 0xDA);
  ASSERT_NE(scan, std::string::npos);
  const struct {
    const char* name;
    std::size_t keep;
    const char* reason;
  } cases[] = {
      {"in the tables", scan / 2, "JPEG decoder"},
      {"at the scan's header", scan + 4, "JPEG decoder"},
      {"half way through the scan", scan + (whole.size() - scan) / 2, "cut short"},
      {"two bytes before the end marker", whole.size() - 4, "cut short"},
  };
  for (const auto& c : cases) {
    const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(c.keep));
    const DecodedPicture picture = decode_picture(cut, PictureFormat::Jpeg);
    EXPECT_EQ(picture.dib, nullptr) << c.name;
    EXPECT_TRUE(has(picture.problem, c.reason)) << c.name << ": " << picture.problem;
  }
  // Only the end marker missing: every line is there, so the picture is whole.
  const Bytes no_end(whole.begin(), whole.end() - 2);
  const DecodedPicture ended = decode_picture(no_end, PictureFormat::Jpeg);
  ASSERT_NE(ended.dib, nullptr) << ended.problem;
  EXPECT_EQ(pixels(*ended.dib), pixels(*good.dib));
}

TEST(JpegDecoder, AFloodOfScansIsRefused) {
  // libjpeg only warns about a progressive scan that repeats one already read, and reads it
  // again: the first scan (DC of every component) repeated many times.
  const Bytes progressive = write_jpeg(48, 32, true);
  const std::size_t first = find_marker(progressive, 0xDA);
  const std::size_t second = find_marker(progressive, 0xDA, first + 2);
  ASSERT_NE(second, std::string::npos);
  auto flooded = [&](int repeats) {
    Bytes out(progressive.begin(), progressive.begin() + std::ptrdiff_t(second));
    for (int i = 0; i < repeats; ++i)
      out.insert(out.end(), progressive.begin() + std::ptrdiff_t(first), progressive.begin() + std::ptrdiff_t(second));
    out.insert(out.end(), progressive.begin() + std::ptrdiff_t(second), progressive.end());
    return out;
  };
  const DecodedPicture few = decode_picture(flooded(20), PictureFormat::Jpeg);
  EXPECT_NE(few.dib, nullptr) << few.problem;
  const DecodedPicture many = decode_picture(flooded(600), PictureFormat::Jpeg);
  EXPECT_EQ(many.dib, nullptr);
  EXPECT_TRUE(has(many.problem, "scans")) << many.problem;
}

TEST(JpegDecoder, ClaimsAreCheckedBeforeTheBitmapIsMade) {
  const Bytes jpeg = write_jpeg(30, 20, false);
  PictureDecodeLimits limits;
  std::uint64_t claimed = 0;
  limits.admit = [&](std::uint64_t bytes, int width, int height) {
    claimed = bytes;
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 20);
    return false;
  };
  const DecodedPicture refused = decode_picture(jpeg, PictureFormat::Jpeg, limits);
  EXPECT_EQ(refused.dib, nullptr);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(claimed, 92u * 20);  // 30 pixels at 24 bits, rows padded to 4 bytes

  limits.admit = [](std::uint64_t, int, int) -> bool { throw std::runtime_error("budget"); };
  EXPECT_THROW(decode_picture(jpeg, PictureFormat::Jpeg, limits), std::runtime_error);

  PictureDecodeLimits few_pixels;
  few_pixels.max_pixels = 599;
  bool asked = false;
  few_pixels.admit = [&](std::uint64_t, int, int) { return asked = true; };
  const DecodedPicture large = decode_picture(jpeg, PictureFormat::Jpeg, few_pixels);
  EXPECT_EQ(large.dib, nullptr);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(has(large.problem, "30 x 20")) << large.problem;
  few_pixels.max_pixels = 600;
  EXPECT_NE(decode_picture(jpeg, PictureFormat::Jpeg, few_pixels).dib, nullptr);
}
