// load_picture: which road a name takes, and the 24-bit bitmap built from library lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/picture_loader.h"
#include "tests/image/dib_support.h"

using namespace dib_test;

namespace {

// Builds a P6 file in memory: the text header, then the samples as given. The length of `rgb` is
// not compared with the size announced, so a caller can build a file that is too short: ppm(2, 3,
// ...) with six bytes holds one line of three.
std::vector<std::uint8_t> ppm(int width, int height, const std::vector<std::uint8_t>& rgb) {
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

// An 8-bit bitmap 2 x 1: index 1 (green), index 2 (blue), with a full 256-entry table.
std::vector<std::uint8_t> eight_bit_bmp() {
  BmpSpec s;
  s.width = 2, s.height = 1, s.bits = 8;
  // All other entries are a dark grey, so a wrong index shows up as neither green nor blue.
  // Entries are stored blue first, which is why {255, 0, 0} below is blue.
  s.palette = std::vector<Bgrx>(256, Bgrx{7, 7, 7});
  s.palette[1] = {0, 255, 0}, s.palette[2] = {255, 0, 0};
  // Two index bytes, then two of padding, because bitmap rows are filled up to a multiple of 4
  // bytes.
  s.pixels = {1, 2, 0, 0};
  return bmp_bytes(s);
}

// GoogleTest makes a new fixture object for each test, so dir_ lives for one test only and paths
// from file() should not be kept beyond it.
class PictureLoader : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    write_bytes(dir_.path() / name, bytes);
    return (dir_.path() / name).string();
  }
  ScratchDir dir_{"picture-loader"};
};

TEST(PictureLoaderNames, OnlyADotBmpEndingTakesTheBitmapReader) {
  const std::pair<const char*, bool> cases[] = {
      {"FRAME001.BMP", true}, {"frame001.bmp", true}, {"a.Bmp", true},       {".bmp", true},
      {"dir.x/y.bMp", true},  {"frame001.bmp ", false}, {"FRAME.BMPX", false}, {"a.b", false},
      {"bmp", false},         {"xbmp", false},          {"", false},           {"frame.dib", false},
  };
  // The quotes in the message make the trailing space and the empty name visible when a case
  // fails.
  for (const auto& [name, bmp] : cases) EXPECT_EQ(is_bmp_name(name), bmp) << '"' << name << '"';
}

TEST_F(PictureLoader, BmpNameKeepsTheFileFormat) {
  const auto dib = load_picture(file("x.bmp", eight_bit_bmp()));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->bit_count(), 8);
  EXPECT_EQ(dib->colours().size(), 256u);
  EXPECT_EQ(colour_at(*dib, 0, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(colour_at(*dib, 1, 0), (Rgb{0, 0, 255}));
}

// Feeds the same bytes as the test above under another ending, so the change from 8 to 24 bits and
// the lost colour table come from the name alone.
TEST_F(PictureLoader, OtherNamesGoThroughTheLibraryIntoTwentyFourBits) {
  const auto dib = load_picture(file("x.dib", eight_bit_bmp()));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->bit_count(), 24);
  EXPECT_TRUE(dib->colours().empty());
  EXPECT_EQ(dib->header().biClrUsed, 0u);
  EXPECT_EQ(colour_at(*dib, 0, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(colour_at(*dib, 1, 0), (Rgb{0, 0, 255}));
}

TEST_F(PictureLoader, ShortNamesTakeTheLibraryRoad) {
  const auto dib = load_picture(file("a.b", eight_bit_bmp()));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->bit_count(), 24);
}

TEST_F(PictureLoader, PortablePixmapNamedBmpGivesNull) {
  const auto bytes = ppm(1, 1, {1, 2, 3});
  // The name alone decides: the bitmap reader does not hand the file on to the library when its
  // content is something else.
  EXPECT_EQ(load_picture(file("x.BMP", bytes)), nullptr);
  // The same bytes under a library name are a picture: the null came from the road.
  EXPECT_NE(load_picture(file("x.ppm", bytes)), nullptr);
}

TEST_F(PictureLoader, TopLineFillsTheLastRowInMemory) {
  const auto dib = load_picture(file("two.ppm", ppm(1, 2, {255, 0, 0, 0, 0, 255})));
  ASSERT_NE(dib, nullptr);
  ASSERT_EQ(dib->height(), 2);
  // Rows are held bottom line first, so row(0) is the lower, blue pixel of the file and row(1) the
  // upper, red one.
  const std::uint8_t* first = dib->row(0);
  const std::uint8_t* second = dib->row(1);
  EXPECT_EQ(std::vector<int>(first, first + 3), (std::vector<int>{255, 0, 0}));   // blue
  EXPECT_EQ(std::vector<int>(second, second + 3), (std::vector<int>{0, 0, 255}));  // red
}

TEST_F(PictureLoader, LibraryBitmapHasThePlainHeaderAndZeroPadding) {
  struct Case {
    int width;
    std::size_t stride;
  };
  // Three bytes a pixel, rounded up to 4: width 1 gives 3 -> 4, width 5 gives 15 -> 16, and width
  // 4 gives 12, which needs no padding.
  for (const Case c : {Case{1, 4}, Case{5, 16}, Case{4, 12}}) {
    // A sample value other than 0 lets the loop below tell picture bytes from padding.
    std::vector<std::uint8_t> rgb(std::size_t(c.width) * 3 * 2, 0xAB);
    const auto dib = load_picture(file("w.ppm", ppm(c.width, 2, rgb)));
    ASSERT_NE(dib, nullptr) << c.width;
    EXPECT_EQ(dib->stride(), c.stride);
    const BitmapInfoHeader& h = dib->header();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, 0u);
    // The size counts the padding: at width 5 it is 16 * 2 = 32, not 30.
    EXPECT_EQ(h.biSizeImage, c.stride * 2);
    EXPECT_EQ(h.biClrUsed, 0u);
    for (int y = 0; y < 2; ++y)
      for (std::size_t i = 0; i < c.stride; ++i)
        EXPECT_EQ(dib->row(y)[i], i < std::size_t(3 * c.width) ? 0xAB : 0) << c.width << " row " << y << " byte " << i;
  }
}

TEST_F(PictureLoader, TransparencyIsDropped) {
  // A raw 32-bit picture, 2 x 1, whose fourth pixel bytes become the mask byte.
  std::vector<std::uint8_t> raw(1024, 0);
  raw[0] = raw[1] = raw[2] = 0xFF, raw[3] = 0xF0;
  // Four digits of width, then four of height. The array also holds a terminating zero, so the
  // copy stops after 8 characters.
  const char size[] = "00020001";
  std::copy(size, size + 8, raw.begin() + 20);
  for (std::uint8_t b : {10, 20, 30, 255, 40, 50, 60, 128}) raw.push_back(b);
  const auto dib = load_picture(file("masked.raw", raw));
  ASSERT_NE(dib, nullptr);
  ASSERT_EQ(dib->width(), 2);
  EXPECT_EQ(colour_at(*dib, 0, 0), (Rgb{10, 20, 30}));
  EXPECT_EQ(colour_at(*dib, 1, 0), (Rgb{40, 50, 60}));
  // Two pixels fill bytes 0 to 5 of an 8-byte row, so byte 6 is the first one after the colours.
  EXPECT_EQ(dib->row(0)[6], 0);  // padding, not a mask byte
}

// Tries both roads twice, once with no file and once with bytes that are no picture; each must end
// in null.
TEST_F(PictureLoader, UnreadableFilesGiveNull) {
  EXPECT_EQ(load_picture((dir_.path() / "missing.ppm").string()), nullptr);
  EXPECT_EQ(load_picture((dir_.path() / "missing.bmp").string()), nullptr);
  EXPECT_EQ(load_picture(file("junk.dat", {'j', 'u', 'n', 'k'})), nullptr);
  EXPECT_EQ(load_picture(file("junk.bmp", {'j', 'u', 'n', 'k'})), nullptr);
}

TEST_F(PictureLoader, DriverFailingMidPictureStillGivesAWholeBitmap) {
  // Three lines announced, one present.
  const auto dib = load_picture(file("short.ppm", ppm(2, 3, {10, 20, 30, 40, 50, 60})));
  ASSERT_NE(dib, nullptr);
  // The bitmap keeps the announced height of 3, although the file ends after its top line. Only
  // that line's pixels are checked here.
  EXPECT_EQ(dib->height(), 3);
  EXPECT_EQ(colour_at(*dib, 0, 0), (Rgb{10, 20, 30}));
  EXPECT_EQ(colour_at(*dib, 1, 0), (Rgb{40, 50, 60}));
}

}  // namespace
