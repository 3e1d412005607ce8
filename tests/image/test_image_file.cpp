// The library frame: choosing a driver by extension and by content, ownership on failure,
// the size limits, and a write-read round trip over every driver that writes.
#include <cstdio>

#include <gtest/gtest.h>

#include "image/drivers.h"
#include "image/image_file.h"
#include "image_file_support.h"

using namespace image_test;

namespace {

// A 24-bit bitmap of w × h with every pixel (x, y) coloured after its position.
Bytes bmp24(int w, int h) {
  // A bitmap row is padded to a multiple of four bytes: w = 5 needs 15, and (15 + 3) & ~3 gives
  // 16; w = 4 needs 12 and stays at 12.
  const std::size_t stride = (3 * std::size_t(w) + 3) & ~std::size_t(3);
  Bytes b(54 + stride * h, 0);
  b[0] = 'B';
  b[1] = 'M';
  // The fields are little-endian at fixed offsets: file size at 2, start of the pixels at 10 (14 +
  // 40 header bytes), length of the second header at 14, width at 18, height at 22, planes at 26
  // and bits per pixel at 28. A positive height means that the bottom row is stored first.
  put_le32(b, 2, std::uint32_t(b.size()));
  put_le32(b, 10, 54);
  put_le32(b, 14, 40);
  put_le32(b, 18, std::uint32_t(w));
  put_le32(b, 22, std::uint32_t(h));
  put_le16(b, 26, 1);
  put_le16(b, 28, 24);
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      const std::size_t at = 54 + std::size_t(row) * stride + 3 * std::size_t(x);
      b[at] = std::uint8_t(x);                // blue
      // With h = 10 the first stored row gets 9 and the last gets 0, so a reader that returns the
      // top line first sees green count up from 0. The value wraps above 255, so heights up to 256
      // keep their lines distinct.
      b[at + 1] = std::uint8_t(h - 1 - row);  // green: the picture's line number
      b[at + 2] = 0x80;
    }
  return b;
}

struct ExtensionCase {
  const char* name;
  const ImageDriver* driver;  // null: no driver writes it
};

class ExtensionSearch : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionSearch, ChoosesTheFirstDriverListingTheFirstThreeCharacters) {
  EXPECT_EQ(image_driver_for_name(GetParam().name), GetParam().driver) << GetParam().name;
}

// The text after the last dot decides, in either case of letters. "x.Bmpx" matches on its first
// three characters, while "x.bm" is too short to match. The dot is looked for in the whole name:
// in "dir.pic\frame" the last one stands in the directory part, so "pic" is still found.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtensionSearch,
    ::testing::Values(ExtensionCase{"x.bmp", &BmpDriver}, ExtensionCase{"x.BMP", &BmpDriver},
                      ExtensionCase{"x.Bmpx", &BmpDriver}, ExtensionCase{"x.bm", nullptr},
                      ExtensionCase{"x", nullptr}, ExtensionCase{"x.", nullptr},
                      ExtensionCase{"picture.dat", nullptr}, ExtensionCase{"a.ppm", &PpmRgbDriver},
                      ExtensionCase{"a.rgb", &PpmRgbDriver}, ExtensionCase{"a.RgB", &PpmRgbDriver},
                      ExtensionCase{"dir.pic\\frame", &Pic555Driver}, ExtensionCase{"a.pic", &Pic555Driver},
                      ExtensionCase{"dir.bmp/frame.dat", nullptr}, ExtensionCase{"a.b.bmp", &BmpDriver}));

TEST(ImageOpenWrite, NameThatNoDriverWritesLeavesAnExistingFileAlone) {
  ScratchDir dir;
  const std::string path = dir.file("picture.dat");
  write_bytes(path, "keep me");
  EXPECT_EQ(image_open_write(path, 4, 4, 0), nullptr);
  // Seven bytes is the length of "keep me": the driver must be chosen before the file is opened
  // for writing, since opening would truncate it.
  EXPECT_EQ(read_bytes(path).size(), 7u);
  EXPECT_EQ(image_open_write(dir.file("nothing.bm"), 4, 4, 0), nullptr);
  EXPECT_FALSE(fs::exists(dir.file("nothing.bm")));
}

TEST(ImageOpenWrite, RefusesSizesWithoutPixels) {
  ScratchDir dir;
  // Zero and negative values in either position, down to the smallest 16-bit number. The extension
  // is a valid one, so only the size can be the cause of the refusal.
  const std::int16_t sizes[][2] = {{0, 1}, {1, 0}, {-1, 5}, {5, -32768}, {0, 0}};
  for (const auto& s : sizes) {
    EXPECT_EQ(image_open_write(dir.file("x.bmp"), s[0], s[1], 0), nullptr) << s[0] << "x" << s[1];
    EXPECT_FALSE(fs::exists(dir.file("x.bmp")));
  }
}

TEST(ImageOpenWrite, FailsCleanlyOnAPathThatCannotBeCreated) {
  ScratchDir dir;
  for (const char* leaf : {"no/such/dir/x.bmp", "no/such/dir/x.ppm", "no/such/dir/x.rgb"})
    EXPECT_EQ(image_open_write(dir.file(leaf), 4, 4, 0), nullptr) << leaf;
}

TEST(ImageOpenRead, ContentChoosesTheDriverWhateverTheName) {
  ScratchDir dir;
  const std::string path = dir.file("picture.dat");
  write_bytes(path, bmp24(5, 3));
  ImagePtr file(image_open_read(path));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->driver, &BmpDriver);
  EXPECT_EQ(file->name, path);
  EXPECT_EQ(file->mode, 0);
  EXPECT_EQ(file->width, 5);
  EXPECT_EQ(file->height, 3);
}

TEST(ImageOpenRead, UnknownShortMissingAndRefusedFilesGiveNull) {
  ScratchDir dir;
  struct Case {
    const char* leaf;
    Bytes bytes;
  };
  Bytes four_bit = bmp24(4, 4);
  // Offset 28 holds the bits per pixel. The rest of the header stays valid, so the content still
  // looks like a bitmap and the refusal has to come from the depth.
  put_le16(four_bit, 28, 4);
  const Case cases[] = {
      {"junk.dat", Bytes(100, 0x5A)},
      {"empty.dat", {}},
      {"short.dat", {'B', 'M', 1}},  // the probe sees "BM" and zeros; the header is missing
      {"four_bit.dat", four_bit},
  };
  for (const Case& c : cases) {
    write_bytes(dir.file(c.leaf), c.bytes);
    EXPECT_EQ(image_open_read(dir.file(c.leaf)), nullptr) << c.leaf;
  }
  EXPECT_EQ(image_open_read(dir.file("absent.bmp")), nullptr);
}

TEST(ImageOpenRead, ShortFileIsProbedWithZerosForTheMissingBytes) {
  // Six bytes of raw RGB, two pixels, with the size in its side-car.
  ScratchDir dir;
  write_bytes(dir.file("tiny.rgb"), {1, 2, 3, 4, 5, 6});
  // The side-car shares the picture's stem and gives width 2 and height 1, which accounts for
  // exactly the six bytes written.
  write_bytes(dir.file("tiny.IPR"), "2 1 0 0\n");
  const RgbPicture p = read_through_library(dir.file("tiny.rgb"));
  EXPECT_EQ(p, (RgbPicture{2, 1, {1, 2, 3, 4, 5, 6}}));
}

TEST(ImageClose, EarlyCloseOfAReadingHandleSucceeds) {
  ScratchDir dir;
  write_bytes(dir.file("ten.bmp"), bmp24(3, 10));
  // A raw pointer rather than ImagePtr, because the test closes the handle itself and checks the
  // result.
  ImageFile* file = image_open_read(dir.file("ten.bmp"));
  ASSERT_NE(file, nullptr);
  PixelWord line[3];
  // Only two of the ten lines are read, so the close comes while the driver still has lines to
  // deliver.
  for (int y = 0; y < 2; ++y) {
    ASSERT_EQ(image_read_line(file, line), 1);
    EXPECT_EQ(pixel_green(line[0]), unsigned(y));  // top line first
  }
  EXPECT_EQ(image_close(file), 1);  // AddressSanitizer's leak check sees the state go
}

TEST(ImageLines, WrongDirectionAndNullHandleAreRefused) {
  ScratchDir dir;
  write_bytes(dir.file("a.bmp"), bmp24(2, 2));
  PixelWord line[2] = {};
  ImagePtr reading(image_open_read(dir.file("a.bmp")));
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(image_write_line(reading.get(), line), 0);
  ImagePtr writing(image_open_write(dir.file("b.bmp"), 2, 2, 0));
  ASSERT_NE(writing, nullptr);
  EXPECT_EQ(image_read_line(writing.get(), line), 0);
  EXPECT_EQ(image_read_line(nullptr, line), 0);
  EXPECT_EQ(image_write_line(nullptr, line), 0);
  // Closing null reports 0, unlike the 1 of a successful close.
  EXPECT_EQ(image_close(nullptr), 0);
}

TEST(ImageLines, ReadingPastTheLastLineIsRefused) {
  ScratchDir dir;
  write_bytes(dir.file("a.bmp"), bmp24(2, 2));
  ImagePtr file(image_open_read(dir.file("a.bmp")));
  ASSERT_NE(file, nullptr);
  PixelWord line[2];
  EXPECT_EQ(image_read_line(file.get(), line), 1);
  EXPECT_EQ(image_read_line(file.get(), line), 1);
  EXPECT_EQ(image_read_line(file.get(), line), 0);
}

TEST(ImageOpenRead, DirectoryIsNoPicture) {
  ScratchDir dir;
  fs::create_directories(dir.file("folder.bmp"));
  fs::create_directories(dir.file("folder.rgb"));
  // With a size of 4 x 4 on offer, a missing side-car can't be the reason why the raw RGB name is
  // refused. On some systems a directory can be opened as a stream and fails only when read.
  write_bytes(dir.file("folder.IPR"), "4 4 0 0\n");
  EXPECT_EQ(image_open_read(dir.file("folder.bmp")), nullptr);
  EXPECT_EQ(image_open_read(dir.file("folder.rgb")), nullptr);
}

TEST(ImageOpenRead, NamesAreNotCutAtAnyLength) {
  ScratchDir dir;
  // With its extension the name has 204 characters, long enough to overrun a small fixed buffer
  // yet below the usual limit of 255 for one path component.
  const std::string leaf(200, 'n');
  const std::string path = dir.file(leaf + ".dat");
  write_bytes(path, bmp24(2, 2));
  ImagePtr file(image_open_read(path));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, path);
  EXPECT_TRUE(write_through_library(dir.file(leaf + ".bmp"), gradient_picture(2, 2), 0));
}

TEST(ImageOpenRead, BackslashSeparatedNameOpens) {
  ScratchDir dir;
  fs::create_directories(dir.file("sub"));
  write_bytes(dir.file("sub/p.dat"), bmp24(2, 2));
  ImagePtr file(image_open_read(dir.file("sub\\p.dat")));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, dir.file("sub\\p.dat"));  // kept as given
}

// Write, read back, compare, for every format written exactly; then a clean failure when the
// file cannot be created.
struct WriterCase {
  const char* leaf;
  std::int16_t flag;
  const ImageDriver* driver;
};

class WriteReadRoundTrip : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriteReadRoundTrip, GivesBackThePixelsWritten) {
  ScratchDir dir;
  const WriterCase& c = GetParam();
  const std::string path = dir.file(c.leaf);
  // Checked first, so that the round trip is known to exercise the driver named in the case.
  ASSERT_EQ(image_driver_for_name(path), c.driver);
  // The widths vary the row padding of a 24-bit bitmap: 1 pixel takes 3 bytes and 1 of padding, 7
  // take 21 and 3, 100 take 300 and none, 1366 take 4098 and 2. Each size overwrites the file of
  // the one before.
  for (const auto& size : {std::pair{1, 1}, std::pair{7, 5}, std::pair{100, 30}, std::pair{1366, 3}}) {
    const RgbPicture picture = gradient_picture(size.first, size.second);
    ASSERT_TRUE(write_through_library(path, picture, c.flag)) << size.first << "x" << size.second;
    EXPECT_EQ(read_through_library(path), picture) << size.first << "x" << size.second;
  }
  EXPECT_FALSE(write_through_library(dir.file("missing/dir/") + c.leaf, gradient_picture(3, 3), c.flag));
}

INSTANTIATE_TEST_SUITE_P(ExactWriters, WriteReadRoundTrip,
                         ::testing::Values(WriterCase{"r.bmp", 0, &BmpDriver}, WriterCase{"r.ppm", 0, &PpmRgbDriver},
                                           WriterCase{"r.rgb", 0, &PpmRgbDriver}),
                         [](const auto& info) {
                           std::string n = info.param.leaf;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "r.bmp" becomes "bmp". The results must also differ from
                           // case to case.
                           return n.substr(n.find('.') + 1);
                         });

TEST(WriteReadRoundTrip, EveryDriverThatListsAnExtensionIsChosenByIt) {
  // The table's write side: each listed extension reaches its own record, in table order.
  for (const ImageDriver* driver : image_drivers) {
    const std::string names = driver->names;
    std::size_t start = 0;
    // Walks the list separated by '|'. For "ab|cd" it takes 0 to 2, then starts again at 3; the
    // last entry has no separator and ends at the string's size. An empty list gives no turns. An
    // extension listed by two drivers would fail here for the later one.
    while (start < names.size()) {
      std::size_t end = names.find('|', start);
      if (end == std::string::npos) end = names.size();
      EXPECT_EQ(image_driver_for_name("x." + names.substr(start, end - start)), driver) << names;
      start = end + 1;
    }
  }
}

// The read-only drivers refuse a write at open, leave no state and refuse lines.
TEST(ReadOnlyDrivers, RefuseToWrite) {
  for (const ImageDriver* driver : {&Raw32Driver, &PicStreamDriver}) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // The handle is filled in by hand and the driver called through its record, which bypasses the
    // choice by name. Mode 1 asks for writing.
    ImageFile file;
    file.mode = 1;
    file.width = 4;
    file.height = 4;
    EXPECT_EQ(driver->open(&file, stream, 0), 0) << driver->record_name;
    EXPECT_EQ(file.state, nullptr) << driver->record_name;
    const PixelWord line[4] = {};
    // After the refused open the state is null, so write_line must return 0 without relying on it.
    EXPECT_EQ(driver->write_line(&file, line), 0) << driver->record_name;
    // A refused open leaves the stream with the caller; a driver that closed it too would make
    // this a double close.
    std::fclose(stream);
  }
}

}  // namespace
