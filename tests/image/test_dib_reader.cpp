// The reader of .BMP files, on bitmaps built here byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/dib.h"
#include "tests/image/dib_support.h"

using namespace dib_test;

namespace {

// Entries are stored blue first, so {0, 0, 255} is red. Indices 0 to 3 stand for red, green, blue
// and white throughout these tests.
const std::vector<Bgrx> four_colours = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
// These are written red first, the reverse of the palette entries above.
const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0};

// Checks the one form the reader produces, whatever header the file had: a 40-byte header, no
// compression, and a positive height, meaning bottom-up rows. The image size counts padding, and
// the colour count must match the table, which makes it 0 for a 24-bit bitmap without one.
void expect_plain_form(const Dib& dib) {
  EXPECT_EQ(dib.header().biSize, 40u);
  EXPECT_EQ(dib.header().biCompression, 0u);
  EXPECT_GT(dib.header().biHeight, 0);
  EXPECT_EQ(dib.header().biPlanes, 1);
  EXPECT_EQ(dib.header().biSizeImage, dib.stride() * std::size_t(dib.height()));
  EXPECT_EQ(dib.header().biClrUsed, dib.colours().size());
}

// A 3 x 2 picture, top line red green blue, bottom line white red green.
const Rgb top_line[3] = {red, green, blue}, bottom_line[3] = {white, red, green};

// Here y counts from the top of the picture, while row(0) of the bitmap is the bottom line. A
// failed size check leaves only this helper; the calling test goes on.
void expect_three_by_two(const Dib& dib) {
  ASSERT_EQ(dib.width(), 3);
  ASSERT_EQ(dib.height(), 2);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(colour_at(dib, x, 0), top_line[x]) << "top line, x " << x;
    EXPECT_EQ(colour_at(dib, x, 1), bottom_line[x]) << "bottom line, x " << x;
  }
}

struct HeaderCase {
  std::uint32_t header_size;
  int bits;
};

class HeaderForms : public ::testing::TestWithParam<HeaderCase> {};

// The same picture is wrapped in each header size and must come out identical, so the assertions
// don't depend on the header except through the depth.
TEST_P(HeaderForms, EveryHeaderSizeGivesThePlainBottomUpForm) {
  const auto [header_size, bits] = GetParam();
  BmpSpec s;
  s.header_size = header_size;
  s.width = 3, s.height = 2, s.bits = std::uint16_t(bits);
  if (bits == 8) {
    s.palette = four_colours;
    // The 12-byte header has no field for the number of colours. There the four entries have to be
    // found from the room before the pixels.
    if (header_size != 12) s.colours_used = 4;
    // Indices into red, green, blue, white; bottom row first, padded to 4 bytes with junk.
    s.pixels = {3, 0, 1, 0xEE, 0, 1, 2, 0xEE};
  } else {
    // Bottom row first, each pixel blue, green, red. Three pixels take 9 bytes, and three junk
    // bytes fill the row up to 12.
    s.pixels = {255, 255, 255, 0, 0, 255, 0, 255, 0, 0xEE, 0xEE, 0xEE,
                0, 0, 255, 0, 255, 0, 255, 0, 0, 0xEE, 0xEE, 0xEE};
  }
  const auto dib = decode(bmp_bytes(s));
  ASSERT_NE(dib, nullptr);
  expect_plain_form(*dib);
  EXPECT_EQ(dib->bit_count(), bits);
  if (bits == 8) {
    EXPECT_EQ(dib->colours().size(), 4u);
  }
  expect_three_by_two(*dib);
  // The file's junk padding does not reach the bitmap.
  const std::size_t used = bits == 8 ? 3 : 9;
  for (int y = 0; y < 2; ++y)
    for (std::size_t i = used; i < dib->stride(); ++i) EXPECT_EQ(dib->row(y)[i], 0) << "row " << y << " byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeaderForms,
                         ::testing::Values(HeaderCase{12, 8}, HeaderCase{12, 24}, HeaderCase{16, 8}, HeaderCase{16, 24},
                                           HeaderCase{40, 8}, HeaderCase{40, 24}, HeaderCase{52, 8}, HeaderCase{56, 24},
                                           HeaderCase{64, 8}, HeaderCase{64, 24}, HeaderCase{108, 8},
                                           HeaderCase{108, 24}, HeaderCase{124, 8}, HeaderCase{124, 24}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and each must be unique: {40, 24} becomes "40_bytes_24_bits".
                           return std::to_string(info.param.header_size) + "_bytes_" + std::to_string(info.param.bits) +
                                  "_bits";
                         });

TEST(DibReader, TopDownRowsAreTurnedBottomUp) {
  for (int bits : {8, 24, 32}) {
    BmpSpec s;
    // A negative height marks a top-down file, so the stored rows below begin with the top line.
    // The reader must reverse them and report a height of 2.
    s.width = 3, s.height = -2, s.bits = std::uint16_t(bits);
    if (bits == 8) {
      s.palette = four_colours;
      s.pixels = {0, 1, 2, 0, 3, 0, 1, 0};
    } else if (bits == 24) {
      s.pixels = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 0, 0};
    } else {
      // Four bytes per pixel make 12 per row, already a multiple of 4, so this form has no
      // padding.
      s.pixels = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    }
    const auto dib = decode(bmp_bytes(s));
    ASSERT_NE(dib, nullptr) << bits;
    // Names the depth in failures reported from inside the helpers.
    SCOPED_TRACE(bits);
    expect_plain_form(*dib);
    expect_three_by_two(*dib);
  }
}

TEST(DibReader, FewerThanEightBitsAreWidenedToOneIndexPerByte) {
  struct Case {
    int bits;
    std::vector<std::uint8_t> row;  // one stored row of 9 pixels
    std::vector<int> indices;
  };
  // The leftmost pixel sits in the highest bits: 0b11100100 reads as 3, 2, 1, 0 and 0x23 as 2, 3.
  // Nine pixels leave the last used byte partly filled. At 4 bits they need 5 bytes, padded to 8;
  // the narrower depths fit in 4.
  const Case cases[] = {
      {1, {0b10110010, 0b10000000, 0, 0}, {1, 0, 1, 1, 0, 0, 1, 0, 1}},
      {2, {0b11100100, 0b00011011, 0b10000000, 0}, {3, 2, 1, 0, 0, 1, 2, 3, 2}},
      {4, {0x01, 0x23, 0x30, 0x21, 0x00, 0, 0, 0}, {0, 1, 2, 3, 3, 0, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    BmpSpec s;
    s.width = 9, s.height = 1, s.bits = std::uint16_t(c.bits);
    s.palette = std::vector<Bgrx>(four_colours.begin(), four_colours.begin() + (c.bits == 1 ? 2 : 4));
    s.pixels = c.row;
    const auto dib = decode(bmp_bytes(s));
    ASSERT_NE(dib, nullptr) << c.bits;
    EXPECT_EQ(dib->bit_count(), 8);
    // The table keeps the number of entries the file stores: four for the 4-bit case, not the
    // sixteen its indices could address.
    EXPECT_EQ(dib->colours().size(), s.palette.size());
    for (int x = 0; x < 9; ++x) EXPECT_EQ(dib->row(0)[x], c.indices[std::size_t(x)]) << c.bits << " bits, x " << x;
    for (std::size_t i = 9; i < dib->stride(); ++i) EXPECT_EQ(dib->row(0)[i], 0);
  }
}

TEST(DibReader, SixteenAndThirtyTwoBitChannelsAreScaledAndAlphaDropped) {
  struct Case {
    const char* what;
    std::uint16_t bits;
    std::uint32_t compression;
    std::uint32_t header_size;
    std::vector<std::uint32_t> masks;
    std::vector<std::uint8_t> pixel;  // one pixel as stored
    Rgb expected;
  };
  // Stored bytes are little-endian, so {0x10, 0x42} is 0x4210, which holds 16 in each 5-bit
  // channel: 16 * 255 / 31 = 131.6, rounded to 132. The 10-bit pixel is 0xFFF003FF, with red and
  // blue full and green 0.
  const Case cases[] = {
      {"5-5-5 default, white is 255 not 248", 16, 0, 40, {}, {0xFF, 0x7F}, white},
      {"5-5-5 default, 16 of 31 rounds to 132", 16, 0, 40, {}, {0x10, 0x42}, {132, 132, 132}},
      {"5-6-5 masks after the header", 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {0x1F, 0xF8}, {255, 0, 255}},
      {"5-6-5 masks in a V4 header", 16, 3, 108, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, green},
      {"32 bits default, the fourth byte ignored", 32, 0, 40, {}, {0x30, 0x20, 0x10, 0x99}, {0x10, 0x20, 0x30}},
      {"32 bits, channels in another order", 32, 3, 40, {0xFF, 0xFF00, 0xFF0000}, {0x10, 0x20, 0x30, 0}, {0x10, 0x20, 0x30}},
      {"alpha bit fields, alpha in the low byte", 32, 6, 40, {0xFF000000, 0xFF0000, 0xFF00, 0xFF},
       {0x80, 0x30, 0x20, 0x10}, {0x10, 0x20, 0x30}},
      {"10-bit channels", 32, 3, 56, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       {0xFF, 0x03, 0xF0, 0xFF}, {255, 0, 255}},
      {"a missing channel is 0", 16, 3, 40, {0xFF00, 0x00FF, 0}, {0x40, 0x80}, {0x80, 0x40, 0}},
      {"bit fields with every mask 0 mean the default", 32, 3, 40, {0, 0, 0}, {0x30, 0x20, 0x10, 0}, {0x10, 0x20, 0x30}},
  };
  for (const Case& c : cases) {
    BmpSpec s;
    s.header_size = c.header_size;
    s.bits = c.bits, s.compression = c.compression, s.masks = c.masks;
    s.pixels = c.pixel;
    // A 16-bit pixel fills only two bytes, and the row still has to be padded to four.
    s.pixels.resize(4, 0);
    const auto dib = decode(bmp_bytes(s));
    ASSERT_NE(dib, nullptr) << c.what;
    EXPECT_EQ(dib->bit_count(), 24) << c.what;
    expect_plain_form(*dib);
    EXPECT_EQ(colour_at(*dib, 0, 0), c.expected) << c.what;
  }
}

TEST(DibReader, RunLengthCodesRunsAbsoluteRunsDeltaAndEnds) {
  BmpSpec s;
  s.width = 4, s.height = 3, s.bits = 8, s.compression = 1;
  s.palette = std::vector<Bgrx>(8, Bgrx{});
  // The codes fill the picture from the bottom line up. Absolute runs are padded to an even number
  // of bytes, so three indices are followed by one filler byte, which must not be taken for the
  // next code.
  s.pixels = {3, 5,              // bottom line: 5 5 5
              0, 0,              // end of line
              0, 3, 1, 2, 3, 0,  // absolute run 1 2 3, padded to a word
              0, 2, 1, 0,        // delta right by one: past the edge
              0, 0,              // end of line
              6, 7,              // a run longer than the line is cut at the edge
              0, 1};             // end of bitmap
  const auto dib = decode(bmp_bytes(s));
  ASSERT_NE(dib, nullptr);
  expect_plain_form(*dib);
  // Row 0 is the bottom line. Pixels no code writes, such as x = 3 in the first two lines, hold
  // index 0.
  const std::vector<std::vector<int>> rows = {{5, 5, 5, 0}, {1, 2, 3, 0}, {7, 7, 7, 7}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dib->row(y)[x], rows[std::size_t(y)][std::size_t(x)]) << y << "," << x;

  BmpSpec f;
  f.width = 7, f.height = 2, f.bits = 4, f.compression = 2;
  f.palette = std::vector<Bgrx>(16, Bgrx{});
  // With 4 bits the counts are in pixels, not bytes, and a run alternates the two halves of its
  // byte. The first run ends at column 5, so the absolute 3 and 4 land in columns 5 and 6 of the
  // 7-pixel line and the 5 is dropped.
  f.pixels = {5, 0x12,           // 1 2 1 2 1
              0, 3, 0x34, 0x50,  // absolute 3 4 5 (two bytes, no pad): 5 is past the edge
              0, 2, 0, 1,        // delta up one line, the column stays at 7
              0, 3, 0xAB, 0xC0, 0, 0,  // absolute A B C, all past the edge; end of line
              0, 1};
  const auto four = decode(bmp_bytes(f));
  ASSERT_NE(four, nullptr);
  const std::vector<std::vector<int>> four_rows = {{1, 2, 1, 2, 1, 3, 4}, {0, 0, 0, 0, 0, 0, 0}};
  // The top line gets nothing: every index sent to it lay past the right edge.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(four->row(y)[x], four_rows[std::size_t(y)][std::size_t(x)]) << y << "," << x;
}

TEST(DibReader, RunLengthDataMayEndWithoutMarkerOnlyAfterTheLastLine) {
  BmpSpec s;
  s.width = 2, s.height = 2, s.bits = 8, s.compression = 1;
  s.palette = std::vector<Bgrx>(2, Bgrx{});
  // Both lines are complete and closed by an end-of-line code, so the missing end-of-bitmap code
  // does no harm.
  s.pixels = {2, 1, 0, 0, 2, 1, 0, 0};
  EXPECT_NE(decode(bmp_bytes(s)), nullptr);
  // The last byte is a run count without its index, and the second line is still empty.
  s.pixels = {2, 1, 0, 0, 1};  // cut inside the second line
  EXPECT_EQ(decode(bmp_bytes(s)), nullptr);
}

TEST(DibReader, IndicesPastTheColourTableShowBlack) {
  BmpSpec s;
  s.width = 2, s.height = 1, s.bits = 8, s.colours_used = 2;
  s.palette = {{0, 0, 255}, {0, 255, 0}};
  s.pixels = {1, 200, 0, 0};
  const auto dib = decode(bmp_bytes(s));
  ASSERT_NE(dib, nullptr);
  // The table grows to cover the highest index used: 200 needs 201 entries, and the added ones are
  // black. Code that looks up a pixel's colour then never runs past the table.
  ASSERT_EQ(dib->colours().size(), 201u);
  EXPECT_EQ(colour_at(*dib, 0, 0), green);
  EXPECT_EQ(colour_at(*dib, 1, 0), black);
}

TEST(DibReader, ColourTableIsCutWhereThePixelsBegin) {
  // An OS/2 1.x file has no colour count; this one holds only two entries before its pixels.
  BmpSpec s;
  s.header_size = 12, s.width = 2, s.height = 1, s.bits = 8;
  // A full 8-bit table would have 256 entries. Reading that many here would take pixel data for
  // colours, so the start of the pixels sets the limit.
  s.palette = {{0, 0, 255}, {255, 0, 0}};
  s.pixels = {1, 0, 0, 0};
  const auto dib = decode(bmp_bytes(s));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->colours().size(), 2u);
  EXPECT_EQ(colour_at(*dib, 0, 0), blue);
  EXPECT_EQ(colour_at(*dib, 1, 0), red);
}

TEST(DibReader, PixelOffsetPastThePaletteIsHonoured) {
  BmpSpec s;
  // The offset leaves a gap after the headers, so the reader must follow it and not assume that
  // the pixels come next.
  s.bits = 24, s.pixel_offset = 200;
  s.pixels = {0, 0, 255, 0};
  const auto dib = decode(bmp_bytes(s));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(colour_at(*dib, 0, 0), red);
}

TEST(DibReader, RefusesWhatItCannotRead) {
  // A valid file for the cases to spoil: two 24-bit pixels take 6 bytes, padded to 8, and two rows
  // make 16. It's decoded first, since otherwise a refusal could come from the base and not from
  // the change.
  const auto good = [] {
    BmpSpec s;
    s.width = 2, s.height = 2, s.bits = 24;
    s.pixels = std::vector<std::uint8_t>(16, 0x40);
    return s;
  };
  ASSERT_NE(decode(bmp_bytes(good())), nullptr);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Each case starts from a new copy of the good file, so changes don't add up.
  auto add = [&](const char* what, auto change) {
    BmpSpec s = good();
    change(s);
    cases.push_back({what, bmp_bytes(s)});
  };
  add("header size 66", [](BmpSpec& s) { s.header_size = 66; });
  add("two planes", [](BmpSpec& s) { s.planes = 2; });
  add("64 bits per pixel", [](BmpSpec& s) { s.bits = 64; });
  add("0 bits per pixel", [](BmpSpec& s) { s.bits = 0; });
  add("embedded JPEG", [](BmpSpec& s) { s.compression = 4; });
  add("embedded PNG", [](BmpSpec& s) { s.compression = 5; });
  add("RLE8 on 24 bits", [](BmpSpec& s) { s.compression = 1; });
  add("bit fields on 24 bits", [](BmpSpec& s) { s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF}; });
  // Compression 3 means bit fields after a 40-byte header, as in the channel test above. With this
  // 64-byte header the same number must be refused.
  add("OS/2 Huffman", [](BmpSpec& s) { s.header_size = 64, s.bits = 16, s.compression = 3; });
  // The ones in 0xF0F0 form two separate groups, so they don't describe a single channel.
  add("masks with a hole", [](BmpSpec& s) { s.bits = 16, s.compression = 3, s.masks = {0xF0F0, 0x0F00, 0x000F}; });
  add("16-bit mask wider than 16 bits", [](BmpSpec& s) { s.bits = 16, s.compression = 3, s.masks = {0x1F0000, 0x3E0, 0x1F}; });
  add("width 0", [](BmpSpec& s) { s.width = 0; });
  add("negative width", [](BmpSpec& s) { s.width = -2; });
  add("height 0", [](BmpSpec& s) { s.height = 0; });
  add("width 40000", [](BmpSpec& s) { s.width = 40000; });
  // This height has no positive counterpart in 32 bits, so it can't simply be negated like other
  // top-down heights.
  add("height -2147483648", [](BmpSpec& s) { s.height = INT32_MIN; });
  // One byte short of 16. The lost byte is only padding of the last row, yet the file is refused.
  add("pixels cut short", [](BmpSpec& s) { s.pixels.resize(15); });
  // The header asks for 90000 * 30000 bytes, about 2.7 billion, while the file holds 16 bytes of
  // pixels.
  add("huge picture in a tiny file", [](BmpSpec& s) { s.width = 30000, s.height = 30000; });
  add("pixel offset inside the header", [](BmpSpec& s) { s.pixel_offset = 20; });
  add("top-down run-length data", [](BmpSpec& s) {
    s.bits = 8, s.compression = 1, s.height = -2, s.palette = {{}}, s.pixels = {2, 0, 0, 0, 2, 0, 0, 1};
  });
  auto far_offset = bmp_bytes(good());
  // The offset is a little-endian number in bytes 10 to 13, so 0x10 in byte 12 adds 0x100000.
  far_offset[12] = 0x10;  // pixel offset 1 MiB + 54, past the end of the file
  cases.push_back({"pixel offset past the end", far_offset});
  // These are raw bytes that no header description could produce, so they bypass the helper.
  cases.push_back({"empty file", {}});
  cases.push_back({"signature only", {'B', 'M'}});
  cases.push_back({"not a bitmap", {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 1, 2, 3}});
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), nullptr) << c.what;
}

TEST(DibReader, LargePicturesReadWhole) {
  BmpSpec s;
  s.width = 3840, s.height = 2160, s.bits = 24;
  // A row is 3840 * 3 = 11520 bytes, a multiple of 4. With no padding, the bitmap's bits can be
  // compared with the file's in one piece.
  s.pixels.resize(std::size_t(3840) * 3 * 2160);
  // The row number has to be added: 11520 * 7 is a multiple of 256, so without it all rows would
  // be equal and a misplaced row would go unnoticed.
  for (std::size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = std::uint8_t(i * 7 + i / 11520);
  const auto dib = decode(bmp_bytes(s));
  ASSERT_NE(dib, nullptr);
  ASSERT_EQ(dib->image_size(), s.pixels.size());
  EXPECT_EQ(std::memcmp(dib->bits(), s.pixels.data(), s.pixels.size()), 0);
}

TEST(DibReader, FileNamesAreFoundWithoutRegardToCase) {
  ScratchDir dir("dib-reader");
  BmpSpec s;
  s.pixels = {255, 0, 0, 0};
  // Written in lower case and opened in upper case, so on a case-sensitive file system the reader
  // has to search for the name.
  write_bytes(dir.path() / "frame001.bmp", bmp_bytes(s));
  const auto dib = read_dib_file((dir.path() / "FRAME001.BMP").string());
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(colour_at(*dib, 0, 0), blue);
  EXPECT_EQ(read_dib_file((dir.path() / "missing.bmp").string()), nullptr);
  EXPECT_EQ(read_dib_file(dir.path().string()), nullptr);  // a directory
}

}  // namespace
