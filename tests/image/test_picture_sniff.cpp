// The format a file's first bytes show: one row per signature, and bytes that show none.
#include "image/picture_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SniffCase {
  std::string head;
  const char* format;  // null: none
};

const SniffCase sniff_cases[] = {
    {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "PNG"},
    {"\xff\xd8\xff\xe0\0\x10JFIF", "JPEG"},
    {"GIF89a\x01\0\x01\0", "GIF"},
    {"GIF87a", "GIF"},
    {std::string("II*\0\x08\0\0\0", 8), "TIFF"},
    {std::string("MM\0*\0\0\0\x08", 8), "TIFF"},
    {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP"},
    {std::string("v/1\x01\x02\0\0\0", 8), "OpenEXR"},
    {"SDPX\0\0\x20\0", "DPX"},
    {"XPDS", "DPX"},
    {std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), "JPEG 2000"},
    {std::string("\0\0\0\x1c" "ftypavif", 12), "AVIF"},
    {std::string("\0\0\0\x18" "ftypheic", 12), "HEIF"},
    {"8BPS\0\x01", "Photoshop (PSD)"},
    {"qoif", "QOI"},
    {"BM\x36\x10\0\0", "BMP"},
    {"P6\n64 48\n255\n", "PPM (P6)"},
    {"P5\n", "PGM"},
    {"P1\n", "PBM"},
    {"PIC\x1a", "PIC"},
    {"image\nmod rln\n", "PIC"},
    {"\xff\xff\xff\xf0", "32-bit raw"},
    // Too short to tell, or nothing known.
    {"", nullptr},
    {"B", nullptr},
    {"\x89PNG\r\n", nullptr},
    {std::string("RIFF\x24\0\0\0AVI LIST", 16), nullptr},  // a movie, not a picture
    {"RIFF", nullptr},
    {"hello, world", nullptr},
    {std::string("\0\0\0\0", 4), nullptr},
};

TEST(PictureSniff, FirstBytesShowTheFormat) {
  for (const SniffCase& c : sniff_cases) {
    const char* got = sniff_picture_format(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
    if (c.format) {
      ASSERT_NE(got, nullptr) << c.head;
      EXPECT_STREQ(got, c.format) << c.head;
    } else {
      EXPECT_EQ(got, nullptr) << c.head << " gave " << got;
    }
  }
}

// Only the bytes given are looked at: a signature cut short by `size` is not matched.
TEST(PictureSniff, LooksNoFurtherThanTheSizeGiven) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(png.data());
  EXPECT_STREQ(sniff_picture_format(bytes, 8), "PNG");
  EXPECT_EQ(sniff_picture_format(bytes, 7), nullptr);
  EXPECT_EQ(sniff_picture_format(nullptr, 8), nullptr);
}

}  // namespace
