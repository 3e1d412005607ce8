// The Portable Pixmap and raw RGB driver: probing by name and side-car, the header reader,
// sample scaling, the writer's layout, wide lines, and agreement with netpbm, Pillow and
// ImageMagick.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "image/drivers.h"
#include "image/image_file.h"
#include "image_file_support.h"
#include "tests/support/test_data.h"

using namespace image_test;
using quenbel_test::shared_test_file;
using quenbel_test::test_data_file;
using quenbel_test::test_data_present;

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes `a` by value and appends to that copy, so the caller's header or pixel bytes stay as they
// were.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One file for the probe, with an optional side-car next to it. Both contents are C strings, so
// they cannot hold a zero byte, and the size is compared only when `accepted` is true.
struct ProbeCase {
  const char* leaf;
  const char* content;
  const char* side_car_leaf;  // null: none
  const char* side_car;
  bool accepted;
  int width;
  int height;
};

class PpmRgbProbe : public ::testing::TestWithParam<ProbeCase> {};

// Calls the driver's probe directly instead of opening through the library, so a refusal can only
// come from this driver.
TEST_P(PpmRgbProbe, DecidesByExtensionMagicAndSideCar) {
  const ProbeCase& c = GetParam();
  ScratchDir dir;
  write_bytes(dir.file(c.leaf), c.content);
  if (c.side_car_leaf) write_bytes(dir.file(c.side_car_leaf), c.side_car);
  // The probe is handed a 32-byte block, so short content is followed by zeros: "raw" leaves 29 of
  // them. The minimum below keeps the copy inside both the block and the string.
  std::uint8_t header[32] = {};
  std::memcpy(header, c.content, std::min<std::size_t>(32, std::strlen(c.content)));
  ImageFile file;
  file.name = dir.file(c.leaf);
  EXPECT_EQ(PpmRgbDriver.probe(&file, nullptr, header) != 0, c.accepted);
  if (c.accepted) {
    EXPECT_EQ(file.driver, &PpmRgbDriver);
    EXPECT_EQ(file.variant, 1);
    // For a pixmap the probe leaves the size at 0 x 0, even though the header says 1 x 1. For raw
    // RGB the side-car has been read by now, so 320 x 200 is already set.
    EXPECT_EQ(file.width, c.width);
    EXPECT_EQ(file.height, c.height);
  }
}

// A pixmap needs the ending .ppm in either case and an exact capital "P6". A raw file needs a
// side-car, .IPR or .ipr, starting with four numbers whose first two are a usable width and
// height. Text after the fourth number is ignored, while three numbers, a zero, a negative or a
// too large size make the probe refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, PpmRgbProbe,
    ::testing::Values(ProbeCase{"a.PPM", "P6\n1 1\n255\n...", nullptr, "", true, 0, 0},
                      ProbeCase{"a.ppm", "P3\n1 1\n255\n1 2 3\n", nullptr, "", false, 0, 0},
                      ProbeCase{"a.ppm", "p6\n1 1\n255\n...", nullptr, "", false, 0, 0},
                      ProbeCase{"a.pnm", "P6\n1 1\n255\n...", nullptr, "", false, 0, 0},
                      ProbeCase{"ppm", "P6\n1 1\n255\n...", nullptr, "", false, 0, 0},
                      ProbeCase{"a.ppmx", "P6\n1 1\n255\n...", nullptr, "", false, 0, 0},
                      ProbeCase{"a.rgb", "raw", nullptr, "", false, 0, 0},
                      ProbeCase{"a.rgb", "raw", "a.IPR", "320 200 0 0\n", true, 320, 200},
                      ProbeCase{"a.RGB", "raw", "a.ipr", "  5\t7 1 2 trailing\n", true, 5, 7},
                      ProbeCase{"a.rgb", "raw", "a.IPR", "320 200 0\n", false, 0, 0},
                      ProbeCase{"a.rgb", "raw", "a.IPR", "0 200 0 0\n", false, 0, 0},
                      ProbeCase{"a.rgb", "raw", "a.IPR", "320 -1 0 0\n", false, 0, 0},
                      ProbeCase{"a.rgb", "raw", "a.IPR", "40000 2 0 0\n", false, 0, 0},
                      ProbeCase{"a.rgb", "raw", "a.IPR", "99999999999999999999 2 0 0\n", false, 0, 0},
                      ProbeCase{"a.rgb", "raw", "a.IPR", "", false, 0, 0}));

// A raw file has no header, so all 320 * 200 * 3 = 192000 bytes are samples. Skipping even one
// would shift every colour after it.
TEST(PpmRead, RawRgbStartsAtTheFirstByte) {
  ScratchDir dir;
  const RgbPicture picture = gradient_picture(320, 200);
  write_bytes(dir.file("a.rgb"), picture.rgb);
  write_bytes(dir.file("a.IPR"), "320 200 0 0\n");
  EXPECT_EQ(read_through_library(dir.file("a.rgb")), picture);
}

TEST(PpmRead, HeaderWithCommentsEndsOneByteAfterTheMaximum) {
  ScratchDir dir;
  // The first pixel byte is a line feed: it must be taken as a sample, not as white space.
  const Bytes pixels = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  // 4 x 2 pixels take exactly the 24 bytes stored. A reader that skipped all white space after 255
  // would swallow the 10, shift the samples and run one byte short.
  write_bytes(dir.file("c.ppm"), concat(text_bytes("P6\n# made by hand\n4 2\n255\n"), pixels));
  EXPECT_EQ(read_through_library(dir.file("c.ppm")), (RgbPicture{4, 2, pixels}));
}

TEST(PpmRead, HeaderLongerThanABlockStillReads) {
  ScratchDir dir;
  // The first comment alone is longer than two 4096-byte blocks, so the header reader has to carry
  // its state across refills. The header also mixes CRLF with leading blanks and ends its maximum
  // with a space instead of a line feed.
  const Bytes header = text_bytes("P6\n#" + std::string(9000, 'c') + "\n# second\n  3\r\n1 255 ");
  write_bytes(dir.file("long.ppm"), concat(header, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(read_through_library(dir.file("long.ppm")), (RgbPicture{3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}}));
}

struct SampleCase {
  const char* max_value;
  Bytes samples;    // one pixel as stored
  Bytes expected;   // red, green, blue after scaling
};

// A sample becomes sample * 255 / maximum, rounded to nearest: 7 of 15 gives 119, and 50 of 100
// gives 127.5, so 128. Above a maximum of 255 each sample takes two bytes, high byte first: 0x01F4
// is 500, and 500 of 1000 gives 128 again. The small values check the rounding itself: 0x0080 of
// 65535 is just under a half and gives 0, while 2 of 1000 is 0.51 and gives 1.
TEST(PpmRead, SamplesAreScaledFromTheirMaximumToTheNearestByte) {
  const SampleCase cases[] = {
      {"255", {0, 128, 255}, {0, 128, 255}},
      {"15", {0, 7, 15}, {0, 119, 255}},
      {"1", {0, 1, 1}, {0, 255, 255}},
      {"100", {50, 99, 200}, {128, 252, 255}},  // a sample above the maximum counts as the maximum
      {"65535", {0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF}, {0, 128, 255}},
      {"65535", {0x01, 0x02, 0x00, 0x80, 0xFF, 0x00}, {1, 0, 254}},
      {"1000", {0x01, 0xF4, 0x03, 0xE8, 0x00, 0x02}, {128, 255, 1}},
  };
  ScratchDir dir;
  for (const SampleCase& c : cases) {
    write_bytes(dir.file("s.ppm"), concat(text_bytes(std::string("P6 1 1 ") + c.max_value + "\n"), c.samples));
    EXPECT_EQ(read_through_library(dir.file("s.ppm")), (RgbPicture{1, 1, c.expected})) << c.max_value;
  }
}

TEST(PpmRead, RefusesHeadersOutsideTheValidRanges) {
  ScratchDir dir;
  for (const char* header : {"P6 2 2 0\n", "P6 2 2 65536\n", "P6 0 2 255\n", "P6 2 0 255\n", "P6 -2 2 255\n",
                             "P6 2 -2 255\n", "P6 32768 1 255\n", "P6 1 40000 255\n", "P6 x 2 255\n", "P6\n",
                             "P6 99999999999999999999 1 255\n"}) {
    // The 24 bytes cover a 2 x 2 picture even at two bytes a sample, so the bad maximums are
    // refused for the header and not for missing pixels.
    write_bytes(dir.file("bad.ppm"), concat(text_bytes(header), Bytes(24, 7)));
    // The refusal has to come at opening, before any line is asked for.
    EXPECT_EQ(image_open_read(dir.file("bad.ppm")), nullptr) << header;
  }
}

TEST(PpmRead, TruncatedFileGivesBlackForTheMissingPixels) {
  ScratchDir dir;
  write_bytes(dir.file("cut.ppm"), concat(text_bytes("P6 2 2 255\n"), {1, 2, 3, 4, 5, 6, 7}));
  // Seven of twelve bytes are present. Filling goes by the byte, not by the pixel: the third pixel
  // keeps its red 7 and gets 0 for green and blue.
  EXPECT_EQ(read_through_library(dir.file("cut.ppm")), (RgbPicture{2, 2, {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0}}));
}

// Real files from other projects: ImageMagick is the judge, including the 16-bit ones.
void expect_matches_imagemagick(const std::filesystem::path& path) {
  const RgbPicture expected = decode_with_imagemagick(path.string());
  // The judge's own picture is checked before it is used. A failed ASSERT returns from this helper
  // only, so the caller's loop still goes on to the next file.
  ASSERT_GT(expected.width, 0) << path;
  ASSERT_EQ(expected.rgb.size(), std::size_t(expected.width) * expected.height * 3) << path;
  EXPECT_EQ(read_through_library(path.string()), expected) << path;
}

TEST(PpmRead, TestDataFilesMatchImageMagick) {
  for (const char* leaf : {"16bit_2x1.ppm", "P6-65535-chart-green_blue.ppm", "P6-65535-chart-red.ppm", "hopper.ppm",
                           "hopper_8bit.ppm", "jpegls-conformance-test-8bit-256-256.ppm"}) {
    const std::filesystem::path path = test_data_file("ppm/" + std::string(leaf));
    // A file absent from the project's own test data fails the test and ends it here.
    ASSERT_TRUE(test_data_present(path));
    expect_matches_imagemagick(path);
  }
  for (const char* refused : {"negative_size.ppm", "hopper.pnm"}) {  // the extension chooses the driver
    const std::filesystem::path path = test_data_file("ppm/" + std::string(refused));
    ASSERT_TRUE(test_data_present(path));
    EXPECT_EQ(image_open_read(path.string()), nullptr) << path;
  }
}

// Header comments, CRLF line ends and runs of blanks, in files that stay outside the project.
TEST(PpmRead, SharedTestFilesMatchImageMagick) {
  for (const char* leaf : {"P6-255-comment-bell_206.ppm", "P6-255-pbmlib.ppm", "P6-255-sample_640x426.ppm"}) {
    const std::filesystem::path path = shared_test_file("ppm/" + std::string(leaf));
    SKIP_UNLESS_SHARED_FILE(path);
    expect_matches_imagemagick(path);
  }
}

TEST(PpmRead, FilesWrittenByNetpbmAndPillowMatchTheirDecoding) {
  ScratchDir dir;
  // The path is quoted for the shell once, here, so the commands below insert it without quotes of
  // their own.
  const std::string d = quoted(dir.file(""));
  // One pattern at three depths: as made, then scaled to a maximum of 65535 and of 15. This sends
  // both the two-byte samples and the scaling up from 4 bits through files that netpbm wrote.
  run_output("cd " + d + " && ppmpat -gingham2 31 17 > n8.ppm && pamdepth 65535 n8.ppm > n16.ppm && pamdepth 15 n8.ppm > n4.ppm");
  run_output("/usr/bin/python3 -c " +
             quoted("import sys; from PIL import Image; im=Image.new('RGB',(45,13)); "
                    "im.putdata([((x*11)%256,(y*19)%256,(x+y)%256) for y in range(13) for x in range(45)]); "
                    "im.save(sys.argv[1]+'/pil.ppm')") +
             " " + d);
  for (const char* leaf : {"n8.ppm", "n16.ppm", "n4.ppm", "pil.ppm"}) {
    const RgbPicture expected = decode_with_imagemagick(dir.file(leaf));
    ASSERT_GT(expected.width, 0) << leaf;
    EXPECT_EQ(read_through_library(dir.file(leaf)), expected) << leaf;
  }
  // The file that Pillow wrote is also checked against Pillow's own reading, as a second judge
  // beside ImageMagick.
  EXPECT_EQ(read_through_library(dir.file("pil.ppm")), decode_with_pillow(dir.file("pil.ppm")));
}

TEST(PpmWrite, RawRgbWritesItsSizeBesideIt) {
  ScratchDir dir;
  ASSERT_TRUE(write_through_library(dir.file("b.rgb"), gradient_picture(16, 8), 0));
  const Bytes side_car = read_bytes(dir.file("b.IPR"));
  // This is the four-number form the probe asks for, so a raw file written here can be opened
  // again.
  EXPECT_EQ(std::string(side_car.begin(), side_car.end()), "16 8 0 0\n");
  EXPECT_EQ(read_bytes(dir.file("b.rgb")), gradient_picture(16, 8).rgb);
}

TEST(PpmWrite, PixmapHeaderThenPixels) {
  ScratchDir dir;
  const RgbPicture picture = gradient_picture(640, 480);
  ASSERT_TRUE(write_through_library(dir.file("c.ppm"), picture, 0));
  const Bytes b = read_bytes(dir.file("c.ppm"));
  const std::string header = "P6\n640 480\n255\n";
  // Must stay an ASSERT ahead of the comparison: std::equal with three iterators reads as many
  // bytes from `b` as the picture has, and would run past the end of a shorter file. Here that is
  // 15 header bytes and 921600 of pixels.
  ASSERT_EQ(b.size(), header.size() + picture.rgb.size());
  EXPECT_EQ(std::string(b.begin(), b.begin() + std::ptrdiff_t(header.size())), header);
  EXPECT_TRUE(std::equal(picture.rgb.begin(), picture.rgb.end(), b.begin() + std::ptrdiff_t(header.size())));
}

TEST(PpmWrite, MaskByteIsDroppedAndTheFlagKept) {
  ScratchDir dir;
  ImagePtr file(image_open_write(dir.file("m.ppm"), 1, 1, 3));
  ASSERT_NE(file, nullptr);
  // The last argument of image_open_write comes back unchanged as the variant.
  EXPECT_EQ(file->variant, 3);
  const PixelWord pixel = make_pixel(10, 20, 30, 0xEE);
  ASSERT_EQ(image_write_line(file.get(), &pixel), 1);
  // The extra line is turned down with 0 but does not spoil the file: closing still reports
  // success, and the picture reads back as 1 x 1.
  EXPECT_EQ(image_write_line(file.get(), &pixel), 0);  // one line more than the height
  // release() takes the file out of the smart pointer, so its deleter does not run on a file that
  // image_close has already dealt with.
  ASSERT_EQ(image_close(file.release()), 1);
  EXPECT_EQ(read_through_library(dir.file("m.ppm")), (RgbPicture{1, 1, {10, 20, 30}}));
}

// Lines up to and beyond the 4096-byte block, at video sizes, as the independent readers see them.
TEST(PpmWrite, WideLinesReadBackAndDecodeInOtherTools) {
  ScratchDir dir;
  // At three bytes a pixel, 1365 makes a line of 4095 bytes, one short of the block, and 1366
  // makes 4098, which crosses it. The video widths give 5760 and 11520 bytes, more than one and
  // more than two blocks.
  const std::pair<int, int> sizes[] = {{1365, 3}, {1366, 3}, {1920, 1080}, {3840, 2160}};
  for (const auto& [w, h] : sizes) {
    const RgbPicture picture = gradient_picture(w, h);
    const std::string ppm = dir.file("w.ppm"), rgb = dir.file("w.rgb");
    // The names are reused for each size, so a later round also shows that the old file and the
    // old side-car are replaced.
    ASSERT_TRUE(write_through_library(ppm, picture, 0));
    ASSERT_TRUE(write_through_library(rgb, picture, 0));
    EXPECT_EQ(read_through_library(ppm), picture) << w;
    EXPECT_EQ(read_through_library(rgb), picture) << w;
    EXPECT_EQ(decode_with_pillow(ppm), picture) << w;
    const std::string size = "(" + std::to_string(w) + "," + std::to_string(h) + ")";
    // Raw RGB carries no size and Pillow does not know the side-car, so the expression passes the
    // size along with the bytes.
    EXPECT_EQ(decode_with_pillow(rgb, "Image.frombytes('RGB'," + size + ",open(p,'rb').read())"), picture) << w;
  }
  // ImageMagick reads raw RGB when given its size.
  ASSERT_TRUE(write_through_library(dir.file("m.rgb"), gradient_picture(1366, 3), 0));
  // The output is raw RGB as well, so it can be compared byte for byte without any header to skip.
  const std::string out = run_output("convert -size 1366x3 -depth 8 " + quoted("rgb:" + dir.file("m.rgb")) + " rgb:-");
  EXPECT_EQ(Bytes(out.begin(), out.end()), gradient_picture(1366, 3).rgb);
}

TEST(PpmWrite, WriteErrorIsReportedAtClose) {
  ScratchDir dir;
  const std::string path = dir.file("disk_full.ppm");
  // On Linux /dev/full opens normally but fails every write with "no space left". The link gives
  // it a .ppm name, so the driver is chosen as usual and only the writing goes wrong.
  ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
  ImageFile* file = image_open_write(path, 64, 64, 0);
  ASSERT_NE(file, nullptr);
  std::vector<PixelWord> line(64, make_pixel(1, 2, 3));
  // The results of the single lines are left unchecked, since buffering may put a failure off.
  // What callers can rely on is the 0 from image_close.
  for (int y = 0; y < 64; ++y) image_write_line(file, line.data());
  EXPECT_EQ(image_close(file), 0);
}

TEST(PpmWrite, RawRgbWhoseSideCarCannotBeCreatedFails) {
  ScratchDir dir;
  // Without its side-car a raw file is refused by the probe, so opening for writing must fail here
  // instead of producing a file that cannot be read back.
  fs::create_directories(dir.file("d.IPR"));  // a directory stands where the side-car would go
  EXPECT_EQ(image_open_write(dir.file("d.rgb"), 4, 4, 0), nullptr);
}

}  // namespace
