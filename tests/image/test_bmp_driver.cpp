// The Windows bitmap driver: block scheme, header fields of written files, colour tables,
// refusals, and agreement with Pillow and ImageMagick on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <set>

#include "image/colour_reducer.h"
#include "image/drivers.h"
#include "image/image_file.h"
#include "image_file_support.h"
#include "tests/support/test_data.h"

using namespace image_test;

namespace {

// A 24-bit bitmap; pixel (x, line y counted from the top) has blue x, green y, red 0x80.
Bytes bmp24(int w, int h, std::uint32_t header_size = 40) {
  // Rows are padded to a multiple of four bytes: a width of 3 gives 9 bytes of samples and a
  // stride of 12, a width of 100 gives exactly 300.
  const std::size_t stride = (3 * std::size_t(w) + 3) & ~std::size_t(3);
  const std::size_t data = 14 + header_size;
  // Zero filling supplies the row padding and the header fields not set below, among them the
  // compression field at offset 30, where 0 means uncompressed.
  Bytes b(data + stride * h, 0);
  b[0] = 'B';
  b[1] = 'M';
  put_le32(b, 2, std::uint32_t(b.size()));
  put_le32(b, 10, std::uint32_t(data));
  put_le32(b, 14, header_size);
  put_le32(b, 18, std::uint32_t(w));
  put_le32(b, 22, std::uint32_t(h));
  put_le16(b, 26, 1);
  put_le16(b, 28, 24);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      const std::size_t at = data + std::size_t(row) * stride + 3 * std::size_t(x);
      b[at] = std::uint8_t(x);
      // File row 0 is the bottom line, so the green value turns the count round: with 30 lines,
      // row 0 gets 29 and row 29 gets 0. It is one byte and wraps at 256 for taller pictures.
      b[at + 1] = std::uint8_t(h - 1 - row);
      b[at + 2] = 0x80;
    }
  return b;
}

// An in-memory stream that records the offsets of every absolute seek.
struct LoggedStream {
  Bytes bytes;
  std::size_t position = 0;
  std::vector<long> seeks;

  // Read callback for fopencookie. The inner min keeps the subtraction from wrapping when a seek
  // has gone past the end; the count is then 0, which stdio takes as end of file.
  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* s = static_cast<LoggedStream*>(cookie);
    const std::size_t n = std::min(size, s->bytes.size() - std::min(s->position, s->bytes.size()));
    std::memcpy(buffer, s->bytes.data() + s->position, n);
    s->position += n;
    return ssize_t(n);
  }
  // Seek callback. Relative seeks move the position but stay out of the log. The new absolute
  // position goes back through offset, as fopencookie requires of a seek function.
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<LoggedStream*>(cookie);
    if (whence == SEEK_SET) {
      s->seeks.push_back(long(*offset));
      s->position = std::size_t(*offset);
    } else if (whence == SEEK_CUR) {
      s->position = std::size_t(off64_t(s->position) + *offset);
    } else {
      s->position = std::size_t(off64_t(s->bytes.size()) + *offset);
    }
    *offset = off64_t(s->position);
    return 0;
  }
  // The stream keeps a pointer to this object as its cookie, so the object must stay in place and
  // outlive the stream. No close callback is given, so the bytes and the log remain readable after
  // the stream is closed.
  std::FILE* open() {
    cookie_io_functions_t io{read, nullptr, seek, nullptr};
    std::FILE* f = fopencookie(this, "rb", io);
    // Unbuffered, so that every seek of the driver reaches the log as it was made.
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }
};

struct BlockCase {
  int width;
  int height;
  std::vector<long> block_start_rows;  // file rows (bottom = 0) at which each block read starts
};

class BmpReadBlocks : public ::testing::TestWithParam<BlockCase> {};

// Drives the driver's own functions instead of image_open_read, because the handle has to sit on
// the logging stream. Each line is checked as it arrives, and afterwards the logged offsets are
// turned into file rows and compared with the expected block starts.
TEST_P(BmpReadBlocks, EachBlockIsOneSeekEndingWithTheTopmostRowNotYetDelivered) {
  const BlockCase& c = GetParam();
  LoggedStream logged{bmp24(c.width, c.height), 0, {}};
  std::FILE* stream = logged.open();
  ASSERT_NE(stream, nullptr);
  ImageFile file;
  file.name = "blocks.dat";
  ASSERT_EQ(BmpDriver.probe(&file, stream, logged.bytes.data()), 1);
  ASSERT_EQ(BmpDriver.open(&file, stream, 0), 1);
  ASSERT_EQ(file.width, c.width);
  ASSERT_EQ(file.height, c.height);
  // Probing and opening may seek as well; dropping those entries leaves the seeks made while
  // reading lines.
  logged.seeks.clear();
  std::vector<PixelWord> line(std::size_t(c.width));
  for (int y = 0; y < c.height; ++y) {
    ASSERT_EQ(BmpDriver.read_line(&file, line.data()), 1);
    ASSERT_EQ(pixel_green(line[0]), unsigned(y & 0xFF)) << "line " << y;
    ASSERT_EQ(pixel_blue(line.back()), unsigned((c.width - 1) & 0xFF));
  }
  const long stride = long((3 * c.width + 3) & ~3);
  std::vector<long> rows;
  // Pixels start at 54 (14 + 40). With a stride of 300, an offset of 5154 is row 17.
  for (long offset : logged.seeks) rows.push_back((offset - 54) / stride);
  EXPECT_EQ(rows, c.block_start_rows);
  EXPECT_EQ(BmpDriver.close(&file), 1);
  EXPECT_EQ(file.state, nullptr);
}

// The expected starts count down from the height by the lines that fit in 4096 bytes. For 100 by
// 30 that is 4096 / 300 = 13 lines, so the blocks begin at rows 30 - 13 = 17 and 17 - 13 = 4, and
// the last one takes the remaining rows 0 to 3.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BmpReadBlocks,
    ::testing::Values(BlockCase{100, 30, {17, 4, 0}},  // stride 300, 13 lines per block
                      BlockCase{1, 2000, {976, 0}},    // stride 4, 1024 lines per block
                      BlockCase{1365, 3, {2, 1, 0}},   // stride 4096, the widest line of the 4096-byte block
                      BlockCase{1920, 3, {2, 1, 0}},   // stride 5760: the block grows to one line
                      BlockCase{3, 1, {0}}));

TEST(BmpWrite, ThreeByTwoAt24BitsGivesTheLaidOutFile) {
  ScratchDir dir;
  const std::string path = dir.file("small.bmp");
  ImagePtr file(image_open_write(path, 3, 2, 0));
  ASSERT_NE(file, nullptr);
  // The first pixel has a mask byte of 9, which must leave no trace in the file: a 24-bit row has
  // room for blue, green and red alone.
  const PixelWord top[3] = {make_pixel(1, 2, 3, 9), make_pixel(4, 5, 6), make_pixel(7, 8, 9)};
  const PixelWord bottom[3] = {make_pixel(10, 11, 12), make_pixel(13, 14, 15), make_pixel(16, 17, 18)};
  ASSERT_EQ(image_write_line(file.get(), top), 1);
  ASSERT_EQ(image_write_line(file.get(), bottom), 1);
  // release() gives up ownership before the close, so the result can be checked and the deleter
  // does not close the handle a second time.
  ASSERT_EQ(image_close(file.release()), 1);

  const Bytes b = read_bytes(path);
  // 54 header bytes and two rows of 12, each 9 bytes of samples and 3 of padding. The image size
  // field at offset 34 counts just the 24 bytes of rows.
  ASSERT_EQ(b.size(), 78u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(le32(b, 2), 78u);
  EXPECT_EQ(le32(b, 10), 54u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ(le32(b, 18), 3u);
  EXPECT_EQ(le32(b, 22), 2u);
  EXPECT_EQ(b[26] | b[27] << 8, 1);
  EXPECT_EQ(b[28] | b[29] << 8, 24);
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), 24u);
  // Offsets 38 and 42 hold the resolution in pixels per metre; 3937 is about 100 per inch.
  EXPECT_EQ(le32(b, 38), 3937u);
  EXPECT_EQ(le32(b, 42), 3937u);
  // The bottom line comes first in the file although it was written second.
  const Bytes bottom_row(b.begin() + 54, b.begin() + 66), top_row(b.begin() + 66, b.end());
  EXPECT_EQ(bottom_row, (Bytes{12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0}));
  EXPECT_EQ(top_row, (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}));
}

// Pillow's view of an 8-bit file written through the library must be the reduced pixels, and
// the table must list the distinct reduced colours in order of first appearance.
TEST(BmpWrite, EightBitsHasTheReducedColoursInOrderOfAppearance) {
  ScratchDir dir;
  const std::string path = dir.file("indexed.bmp");
  const RgbPicture picture = gradient_picture(37, 23);
  ASSERT_TRUE(write_through_library(path, picture, 1));

  // Writing with 8 bits changes colours, so the source picture cannot serve as the expectation. A
  // separate reducer gets the same lines in the same order, top line first, and its output is what
  // the readers must see.
  ColourReducerPtr reducer(colour_reducer_create(37, 5));
  std::vector<PixelWord> source(37), reduced(37), order;
  RgbPicture expected{37, 23, {}};
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      const std::uint8_t* p = &picture.rgb[(std::size_t(y) * 37 + x) * 3];
      source[std::size_t(x)] = make_pixel(p[0], p[1], p[2]);
    }
    colour_reducer_apply(reducer.get(), reduced.data(), source.data());
    for (PixelWord w : reduced) {
      // The linear search keeps the colours in the order they first occur, scanning from the top
      // left. Whole words are compared, mask byte included.
      if (std::find(order.begin(), order.end(), w) == order.end()) order.push_back(w);
      expected.rgb.insert(expected.rgb.end(), {std::uint8_t(pixel_red(w)), std::uint8_t(pixel_green(w)),
                                               std::uint8_t(pixel_blue(w))});
    }
  }
  const Bytes b = read_bytes(path);
  // 1078 is 54 header bytes plus a table of 256 entries of 4 bytes; 40 is the width of 37 padded
  // to a multiple of four.
  ASSERT_EQ(b.size(), 1078u + 40 * 23);
  EXPECT_EQ(le32(b, 2), b.size());
  EXPECT_EQ(le32(b, 10), 1078u);
  EXPECT_EQ(b[28], 8);
  EXPECT_EQ(le32(b, 34), 40u * 23);
  // Makes sure the picture yields enough colours for the check of their order to mean something.
  ASSERT_GT(order.size(), 10u);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t* entry = &b[54 + 4 * i];
    // Table entries past the last colour in use must be zero.
    const PixelWord w = i < order.size() ? order[i] : 0;
    EXPECT_EQ(entry[0], pixel_blue(w)) << i;
    EXPECT_EQ(entry[1], pixel_green(w)) << i;
    EXPECT_EQ(entry[2], pixel_red(w)) << i;
    EXPECT_EQ(entry[3], 0) << i;
  }
  EXPECT_EQ(decode_with_pillow(path), expected);
  EXPECT_EQ(decode_with_imagemagick(path), expected);
  EXPECT_EQ(read_through_library(path), expected);
}

TEST(BmpWrite, ColoursBeyondTheTableTakeIndexZero) {
  // 256 words that differ only in their mask byte fill the table; the white after them has no room.
  ScratchDir dir;
  const std::string path = dir.file("full.bmp");
  ImagePtr file(image_open_write(path, 257, 1, 1));
  ASSERT_NE(file, nullptr);
  std::vector<PixelWord> line(257);
  // The colours look alike but the words differ, so each takes a table entry of its own and pixel
  // i gets index i. That is why pixel 255 must hold 255 below, while pixel 256 falls back to 0.
  for (unsigned i = 0; i < 256; ++i) line[i] = make_pixel(0, 0, 0, i);
  line[256] = make_pixel(255, 255, 255);
  ASSERT_EQ(image_write_line(file.get(), line.data()), 1);
  ASSERT_EQ(image_close(file.release()), 1);
  const Bytes b = read_bytes(path);
  // One row of 257 indices, padded to 260 bytes.
  ASSERT_EQ(b.size(), 1078u + 260);
  EXPECT_EQ(b[1078 + 255], 255);
  EXPECT_EQ(b[1078 + 256], 0);
}

// Written files, 24 and 8 bits, at sizes around the block and at video sizes, as Pillow reads them.
TEST(BmpWrite, IndependentReadersSeeThePixelsWritten) {
  ScratchDir dir;
  // Width 1365 has a stride of exactly 4096 bytes, and 1366 is the first width beyond it, with
  // 4100.
  const std::pair<int, int> sizes[] = {{100, 30}, {1, 1}, {1365, 4}, {1366, 4}, {1920, 1080}, {3840, 2160}};
  for (const auto& [w, h] : sizes) {
    const RgbPicture picture = gradient_picture(w, h);
    const std::string path = dir.file("w" + std::to_string(w) + ".bmp");
    ASSERT_TRUE(write_through_library(path, picture, 0));
    EXPECT_EQ(decode_with_pillow(path), picture) << w << "x" << h;
    EXPECT_EQ(read_through_library(path), picture) << w << "x" << h;
    RgbPicture grey{w, h, Bytes(picture.rgb.size(), 0)};
    // Each pixel becomes red 0, green 255, blue 255. The comparison below is exact, so the
    // reduction to 8 bits has to give this colour back unchanged.
    for (std::size_t i = 0; i < grey.rgb.size(); ++i) grey.rgb[i] = std::uint8_t(i % 3 == 0 ? 0 : 255);
    ASSERT_TRUE(write_through_library(path, grey, 1));
    EXPECT_EQ(decode_with_pillow(path), grey) << "8 bits " << w << "x" << h;
  }
  // The 8-bit picture was written over the 24-bit one under the same name, so this is the indexed
  // file.
  EXPECT_EQ(decode_with_imagemagick(dir.file("w100.bmp")).width, 100);
}

TEST(BmpWrite, ClosedEarlyTheLinesWrittenKeepTheirPlace) {
  // 20 of 30 lines: they stay the top of the picture, the bottom rows stay black.
  ScratchDir dir;
  const std::string path = dir.file("early.bmp");
  const RgbPicture picture = gradient_picture(100, 30);
  ImageFile* file = image_open_write(path, 100, 30, 0);
  ASSERT_NE(file, nullptr);
  std::vector<PixelWord> line(100);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 100; ++x) {
      const std::uint8_t* p = &picture.rgb[(std::size_t(y) * 100 + x) * 3];
      line[std::size_t(x)] = make_pixel(p[0], p[1], p[2]);
    }
    ASSERT_EQ(image_write_line(file, line.data()), 1);
  }
  ASSERT_EQ(image_close(file), 1);
  RgbPicture expected = picture;
  // A line takes 300 bytes in the RGB buffer, so the black part begins after the 20 lines written.
  // Closing early still counts as success.
  std::fill(expected.rgb.begin() + 20 * 300, expected.rgb.end(), 0);
  EXPECT_EQ(decode_with_pillow(path), expected);
}

TEST(BmpWrite, WriteErrorIsReportedAtClose) {
  ScratchDir dir;
  const std::string path = dir.file("disk_full.bmp");
  // On Linux, writes to /dev/full fail for lack of space. The link puts that device behind an
  // ordinary path in the scratch directory.
  ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
  for (std::int16_t flag : {0, 1}) {
    ImageFile* file = image_open_write(path, 64, 64, flag);
    if (!file) continue;  // the header write may already fail: also a clean refusal
    std::vector<PixelWord> line(64, make_pixel(1, 2, 3));
    // The line results are ignored because buffered output may hide the failure until it is
    // flushed; the close has to report it.
    for (int y = 0; y < 64; ++y) image_write_line(file, line.data());
    EXPECT_EQ(image_close(file), 0) << "flag " << flag;
  }
}

// One header field to overwrite: its offset from the start of the file, its size of 2 or 4 bytes,
// and the value put there.
struct BrokenHeader {
  const char* why;
  std::size_t offset;
  int bytes;
  std::uint32_t value;
};

TEST(BmpRead, RefusesWhatItCannotReadOrTheHandleCannotHold) {
  // Read as signed 32-bit numbers, 0xFFFFFFFB is -5 and 0xFFFFFFFD is -3; a negative height is how
  // a bitmap says that its rows run from the top down. 32768 is the first height above the limit.
  const BrokenHeader cases[] = {
      {"4 bits per pixel", 28, 2, 4},    {"32 bits per pixel", 28, 2, 32},  {"run-length compressed", 30, 4, 1},
      {"bit fields", 30, 4, 3},          {"width 0", 18, 4, 0},            {"negative width", 18, 4, 0xFFFFFFFB},
      {"width above 32767", 18, 4, 40000}, {"height 0", 22, 4, 0},         {"rows stored top first", 22, 4, 0xFFFFFFFD},
      {"height above 32767", 22, 4, 32768}, {"OS/2 core header", 14, 4, 12},
  };
  ScratchDir dir;
  for (const BrokenHeader& c : cases) {
    // A fresh file for each case, so that a refusal can be put down to the single field changed.
    Bytes b = bmp24(4, 4);
    if (c.bytes == 2)
      put_le16(b, c.offset, c.value);
    else
      put_le32(b, c.offset, c.value);
    write_bytes(dir.file("broken.dat"), b);
    EXPECT_EQ(image_open_read(dir.file("broken.dat")), nullptr) << c.why;
  }
}

TEST(BmpRead, TruncatedFileGivesBlackForTheMissingRows) {
  ScratchDir dir;
  Bytes b = bmp24(100, 30);
  b.resize(54 + 300 * 10 + 150);  // file rows 0-9 and half of row 10
  write_bytes(dir.file("cut.dat"), b);
  // This helper also expects 1 from each image_read_line, so rows absent from the file must still
  // count as read.
  const RgbPicture p = read_through_library(dir.file("cut.dat"));
  ASSERT_EQ(p.height, 30);
  for (int y = 0; y < 30; ++y) {
    const int file_row = 29 - y;
    const std::uint8_t* first = &p.rgb[std::size_t(y) * 300];
    const std::uint8_t* last = &p.rgb[std::size_t(y) * 300 + 297];
    if (file_row < 10) {
      EXPECT_EQ(first[1], y) << y;
      EXPECT_EQ(last[2], 99) << y;
    } else if (file_row == 10) {
      EXPECT_EQ(first[1], y);
      EXPECT_EQ(last[0] | last[1] | last[2], 0);
    } else {
      EXPECT_EQ(first[0] | first[1] | first[2], 0) << y;
    }
  }
}

TEST(BmpRead, LongerInformationHeaderMovesTheColourTable) {
  // 8 bits with a 60-byte header: the table starts at 74, the pixels where the header says.
  Bytes b(14 + 60 + 1024 + 4, 0);
  b[0] = 'B';
  b[1] = 'M';
  put_le32(b, 10, 14 + 60 + 1024);
  put_le32(b, 14, 60);
  put_le32(b, 18, 2);
  put_le32(b, 22, 2);
  put_le16(b, 28, 8);
  for (int i = 0; i < 256; ++i) {
    b[74 + 4 * i] = std::uint8_t(i);          // blue
    b[74 + 4 * i + 1] = std::uint8_t(255 - i);  // green
    b[74 + 4 * i + 2] = 7;                    // red
  }
  const std::size_t data = 14 + 60 + 1024;
  // Two rows of two indices, each padded to four bytes.
  b.resize(data + 8);
  b[data] = 3, b[data + 1] = 4;      // bottom row
  b[data + 4] = 200, b[data + 5] = 1;  // top row
  ScratchDir dir;
  write_bytes(dir.file("v60.dat"), b);
  const RgbPicture p = read_through_library(dir.file("v60.dat"));
  // Index 200 gives red 7, green 255 - 200 = 55, blue 200. A reader that assumed a 40-byte header
  // would look for the table 20 bytes too early and return entry 195 instead.
  EXPECT_EQ(p, (RgbPicture{2, 2, {7, 55, 200, 7, 254, 1, 7, 252, 3, 7, 251, 4}}));
}

// Files of the bmpsuite that the driver reads: Pillow is the judge of their pixels.
TEST(BmpRead, BmpsuiteFilesOfEightAndTwentyFourBitsMatchPillow) {
  const std::string root = quenbel_test::test_data_file("bmpsuite/").string();
  for (const char* leaf : {"g/pal8.bmp", "g/pal8-0.bmp", "g/pal8gs.bmp", "g/pal8nonsquare.bmp", "g/pal8v4.bmp",
                           "g/pal8v5.bmp", "g/pal8w124.bmp", "g/pal8w125.bmp", "g/pal8w126.bmp", "g/rgb24.bmp",
                           "g/rgb24pal.bmp", "q/pal8offs.bmp", "q/rgb24largepal.bmp", "q/rgb24prof.bmp"}) {
    ASSERT_TRUE(quenbel_test::test_data_present(root + leaf));
    const RgbPicture expected = decode_with_pillow(root + leaf);
    // Both helpers return an empty picture on failure, so without this check two failures would
    // compare as equal.
    ASSERT_GT(expected.width, 0) << leaf;
    EXPECT_EQ(read_through_library(root + leaf), expected) << leaf;
  }
}

TEST(BmpRead, BmpsuiteFilesOfOtherKindsAreRefused) {
  const std::string root = quenbel_test::test_data_file("bmpsuite/").string();
  for (const char* leaf : {"g/pal1.bmp", "g/pal4.bmp", "g/pal4rle.bmp", "g/pal8rle.bmp", "g/pal8topdown.bmp",
                           "g/pal8os2.bmp", "g/rgb16.bmp", "g/rgb32.bmp", "g/rgb32bf.bmp", "b/badbitcount.bmp",
                           "b/badwidth.bmp", "b/reallybig.bmp", "b/rletopdown.bmp"}) {
    // Checked first, so that the nullptr below speaks for the contents and not for a missing file.
    ASSERT_TRUE(quenbel_test::test_data_present(root + leaf));
    EXPECT_EQ(image_open_read(root + leaf), nullptr) << leaf;
  }
}

TEST(BmpRead, EveryBmpsuiteFileEitherFailsToOpenOrReadsEveryLine) {
  // Run under AddressSanitizer this is the check that broken files are handled safely.
  const std::string root = quenbel_test::test_data_file("bmpsuite/").string();
  int opened = 0;
  for (const char* sub : {"g", "q", "b"}) {
    ASSERT_TRUE(quenbel_test::test_data_present(root + sub));
    for (const auto& entry : fs::directory_iterator(root + sub)) {
      ImagePtr file(image_open_read(entry.path().string()));
      if (!file) continue;
      ++opened;
      ASSERT_GT(file->width, 0);
      std::vector<PixelWord> line(std::size_t(file->width));
      // The results are ignored: damaged files may answer either way, and what counts is that
      // reading touches no memory out of bounds.
      for (int y = 0; y < file->height; ++y) image_read_line(file.get(), line.data());
    }
  }
  // The test of matching files above lists 14 that must open. The lower bound keeps this loop from
  // passing when nothing opens.
  EXPECT_GE(opened, 14);
}

// Pictures written by Pillow and ImageMagick as 24-bit and as 8-bit bitmaps.
TEST(BmpRead, FilesWrittenByPillowAndImageMagickMatchTheirDecoding) {
  ScratchDir dir;
  const std::string pillow_script =
      "import sys; from PIL import Image; d=sys.argv[1]\n"
      "im=Image.new('RGB',(53,29))\n"
      "im.putdata([((x*5)%256,(y*9)%256,(x*y)%256) for y in range(29) for x in range(53)])\n"
      "im.save(d+'/pil24.dat','BMP')\n"
      "im.quantize(200).save(d+'/pil8.dat','BMP')\n";
  // The output is not looked at; a command that failed shows up below as a file Pillow cannot
  // decode.
  run_output("/usr/bin/python3 -c " + quoted(pillow_script) + " " + quoted(dir.file("")));
  // The BMP3: prefix sets the format, which the .dat ending would not. In the next command, the
  // fixed seed makes the plasma repeatable, and compression is turned off because the driver
  // refuses run-length files.
  run_output("convert -size 61x17 gradient:red-blue -type truecolor " + quoted("BMP3:" + dir.file("im24.dat")));
  run_output("convert -seed 3 -size 61x17 plasma:fractal -colors 90 -type palette -compress none " +
             quoted("BMP3:" + dir.file("im8.dat")));
  for (const char* leaf : {"pil24.dat", "pil8.dat", "im24.dat", "im8.dat"}) {
    const RgbPicture expected = decode_with_pillow(dir.file(leaf));
    ASSERT_GT(expected.width, 0) << leaf;
    ImagePtr file(image_open_read(dir.file(leaf)));
    ASSERT_NE(file, nullptr) << leaf;
    // The variant matches the flag used for writing: 1 for 8 bits, 0 for 24. The digit 8 occurs in
    // just the names of the indexed files.
    EXPECT_EQ(file->variant, std::string(leaf).find('8') != std::string::npos ? 1 : 0) << leaf;
    file.reset();
    EXPECT_EQ(read_through_library(dir.file(leaf)), expected) << leaf;
  }
}

}  // namespace
