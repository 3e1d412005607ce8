// Text-header PIC drivers: probing the two variants, reading run records, writing and reading back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "image/colour_reducer.h"
#include "image/drivers.h"
#include "pic_support.h"

namespace {

using namespace pic_test;

// Builds a header up to and including the 0x1A that ends it; the caller appends the length field
// and the records. The dst text goes in verbatim so that the probe test can vary it. The cst block
// stays at 5, 5, 5, 1 even for 888 files, which does no harm because the readers ignore it.
std::string header_text(int width, int height, const std::string& dst, const std::string& mod = "rln") {
  return "image\r\nmod " + mod + "\r\npxn " + std::to_string(width) + " " + std::to_string(height) +
         "\r\ncst { grn 5 red 5 blu 5 trp 1 }\r\ndst { " + dst + " }\r\n\x1A";
}

// Appends the lowest `bytes` bytes of the value, most significant first: put_be(b, 4, 4) adds 00
// 00 00 04.
void put_be(Bytes& b, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(std::uint8_t(value >> (8 * i)));
}

// A 555 file from (colour, run) records.
Bytes file_555(int width, int height, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& records) {
  const std::string h = header_text(width, height, "col 16 len 16");
  Bytes b(h.begin(), h.end());
  // The length counts the record bytes only, not its own four: two records give 8.
  put_be(b, records.size() * 4, 4);
  // Colour first, then run, so that the four bytes also read as the 32-bit word colour << 16 |
  // run, which is how Body stores a record.
  for (const auto& [colour, run] : records) put_be(b, colour, 2), put_be(b, run, 2);
  return b;
}

// Each word holds red, green and blue in its top three bytes, the mask in bit 7 and the run in the
// low seven bits, so 0x12345680 | 2 means two masked pixels of colour 123456.
Bytes file_888(int width, int height, const std::vector<std::uint32_t>& words) {
  const std::string h = header_text(width, height, "col 25 len 7");
  Bytes b(h.begin(), h.end());
  put_be(b, words.size() * 4, 4);
  for (std::uint32_t w : words) put_be(b, w, 4);
  return b;
}

// Packs green into bits 15 to 11, red into 10 to 6, blue into 5 to 1 and transparency into bit 0.
// Green comes first here, while make_pixel takes red first. Each colour must stay below 32 or it
// spills into its neighbour; c555(31, 0, 0) is 0xF800.
constexpr std::uint16_t c555(unsigned g, unsigned r, unsigned b, unsigned t = 0) {
  return std::uint16_t((g << 11) | (r << 6) | (b << 1) | t);
}

TEST(PicTextDriver, ProbeChoosesTheVariantFromDst) {
  struct Case {
    std::string dst, mod;
    const char* driver;  // nullptr: refused
  };
  // Order and numbers in dst both count: the same two fields reversed are refused, and so is a mix
  // of the two variants' sizes. With a matching dst, a mod other than rln is still refused.
  const Case cases[] = {
      {"col 16 len 16", "rln", "Pic555Driver"}, {"col 25 len 7", "rln", "Pic888Driver"},
      {"len 16 col 16", "rln", nullptr},        {"col 16 len 7", "rln", nullptr},
      {"col 16", "rln", nullptr},               {"col 16 len 16", "non", nullptr},
      {"col 16 len 16", "cmp", nullptr},
  };
  for (const Case& c : cases) {
    const std::string h = header_text(2, 2, c.dst, c.mod);
    Bytes b(h.begin(), h.end());
    put_be(b, 4, 4);
    // This word, 0xF8000004, fills the 2 x 2 picture under either layout: 555 reads a run of 4
    // from the low 16 bits, 888 reads 4 from the low seven. One body thus serves both accepted
    // cases.
    put_be(b, c555(31, 0, 0) * 65536u + 4, 4);
    const Picture p = read_bytes("probe.pic", b);
    EXPECT_EQ(p.opened, c.driver != nullptr) << c.dst << " " << c.mod;
    // Refused cases carry a null name, which must not reach the comparison.
    if (c.driver && p.opened) {
      EXPECT_EQ(p.driver, c.driver);
    }
  }
  // The readers ignore "cst": the layout is fixed by the variant.
  const std::string odd = "image mod rln pxn 1 1 cst { trp 1 blu 5 red 5 grn 5 } dst { col 16 len 16 }\x1A";
  Bytes b(odd.begin(), odd.end());
  put_be(b, 4, 4);
  // The colour is 0xF800. Read in the order that this cst gives, it would be trp 1 and blu 30;
  // read in the fixed layout it is green 31, which the check below expects as 255.
  put_be(b, std::uint32_t(c555(31, 0, 0)) << 16 | 1, 4);
  const Picture p = read_bytes("cst.pic", b);
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.at(0, 0), make_pixel(0, 255, 0));
}

TEST(PicTextDriver, ProbeRefusesDamagedFiles) {
  const std::string h = header_text(2, 2, "col 16 len 16");
  // Each entry breaks one thing: no length field at all, one of its four bytes, a zero or negative
  // size, or a blank before "image". pic_next_token skips blanks, so the last case shows that the
  // probe is stricter than the tokens are.
  const std::vector<std::pair<const char*, Bytes>> bad = {
      {"ends after 0x1A", Bytes(h.begin(), h.end())},
      {"ends in the length", [&] { Bytes b(h.begin(), h.end()); b.push_back(0); return b; }()},
      {"width 0", file_555(0, 2, {{0, 4}})},
      {"height negative", file_555(2, -3, {{0, 4}})},
      {"leading blank", [&] { Bytes b = file_555(2, 2, {{0, 4}}); b.insert(b.begin(), ' '); return b; }()},
  };
  for (const auto& [name, bytes] : bad) EXPECT_FALSE(read_bytes("bad.pic", bytes).opened) << name;
}

TEST(PicTextDriver, RecordsOf555) {
  const std::uint16_t a = c555(31, 16, 0), b = c555(0, 0, 31, 1), c = c555(1, 2, 3), d = c555(16, 31, 16);
  // Run 0 gives no pixels; C spans two line ends.
  const Picture p = read_bytes("rec.pic", file_555(4, 3, {{a, 3}, {b, 0}, {c, 6}, {d, 3}}));
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.driver, "Pic555Driver");
  // The arguments swap places against c555: C is green 1, red 2, blue 3, which gives red 16, green
  // 8, blue 24.
  const PixelWord A = make_pixel(132, 255, 0), C = make_pixel(16, 8, 24), D = make_pixel(255, 132, 132);
  EXPECT_EQ(p.pixels, (std::vector<PixelWord>{A, A, A, C, C, C, C, C, C, D, D, D}));
  EXPECT_EQ(p.failed_lines, 0);
  // The transparency bit reads as mask 255.
  const Picture t = read_bytes("trp.pic", file_555(1, 1, {{b, 1}}));
  EXPECT_EQ(t.at(0, 0), make_pixel(0, 0, 255, 255));
}

TEST(PicTextDriver, RunOfThreeLinesGivesThreeLines) {
  // Width 1 makes one record cover three whole lines of a single pixel; width 1920 gives a run of
  // 5760, still inside the 16-bit field.
  for (int width : {1, 7, 1920}) {
    const Picture p = read_bytes("three.pic", file_555(width, 4, {{c555(3, 4, 5), std::uint16_t(3 * width)},
                                                                  {c555(9, 9, 9), std::uint16_t(width)}}));
    ASSERT_TRUE(p.opened);
    // The first run ends exactly on a line end, where an error of one would lose or repeat a line.
    // Green 3, red 4, blue 5 expand to 24, 33 and 41; 9 expands to 74.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(p.at(x, y), y < 3 ? make_pixel(33, 24, 41) : make_pixel(74, 74, 74)) << x << "," << y;
  }
}

TEST(PicTextDriver, WordsOf888) {
  // The runs 2 + 0 + 3 + 1 fill the six pixels. The second word gives none, and the third crosses
  // the line end after one pixel.
  const Picture p =
      read_bytes("w.pic", file_888(3, 2, {0x12345680u | 2, 0xABCDEF00u | 0, 0x01020300u | 3, 0xFFFFFF80u | 1}));
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.driver, "Pic888Driver");
  // Bit 7 of the word becomes the whole mask byte, FF or 00, and the run bits do not leak into the
  // pixel.
  EXPECT_EQ(p.pixels, (std::vector<PixelWord>{0x123456FF, 0x123456FF, 0x01020300, 0x01020300, 0x01020300,
                                              0xFFFFFFFF}));
}

// A truncated body still gives a whole picture: black where the records are missing.
TEST(PicTextDriver, TruncatedBodyCompletesInBlack) {
  Bytes b = file_555(5, 4, {{c555(31, 31, 31), 7}, {c555(31, 0, 0), 2}});
  b.resize(b.size() - 1);  // the second record loses its last byte
  const Picture p = read_bytes("trunc.pic", b);
  ASSERT_TRUE(p.opened);
  // The cut record gives nothing, although its colour and half its run are there: after 7 white
  // pixels the other 13 are 0. White reads as 0xFFFFFF00 because its transparency bit is clear.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p.pixels[std::size_t(i)], i < 7 ? 0xFFFFFF00u : 0u) << i;
  // Missing data is not counted as a failed line.
  EXPECT_EQ(p.failed_lines, 0);
  // Zero-length runs up to the end of the file cannot hold the reader in a loop.
  Bytes zeros = file_555(3, 3, std::vector<std::pair<std::uint16_t, std::uint16_t>>(20000, {0x1234, 0}));
  const Picture z = read_bytes("zeros.pic", zeros);
  ASSERT_TRUE(z.opened);
  // The colour 0x1234 of the empty runs must not show up; all nine pixels are filled in as
  // missing.
  for (PixelWord px : z.pixels) EXPECT_EQ(px, 0u);
}

// A written file taken apart without the drivers, so that the writer is judged by its stored bytes
// and not by what the reader makes of them.
struct Body {
  // Counts the 0x1A as well, which makes it the offset of the length field.
  std::size_t header_size = 0;
  std::uint32_t length_field = 0;
  std::vector<std::uint32_t> words;  // the 32-bit records as stored (555: colour << 16 | run)
  std::size_t file_size = 0;
};

// Collects words up to the end of the file instead of trusting the length field, so that the tests
// can compare that field with the real size. One to three bytes left over at the end are ignored.
Body parse_body(const std::string& path) {
  const Bytes b = read_bytes(path);
  Body body;
  body.file_size = b.size();
  while (body.header_size < b.size() && b[body.header_size] != 0x1A) ++body.header_size;
  ++body.header_size;
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  body.length_field = be32(body.header_size);
  for (std::size_t at = body.header_size + 4; at + 4 <= b.size(); at += 4) body.words.push_back(be32(at));
  return body;
}

// Writes a whole picture through the public calls, top line first, and returns its path. The flag
// chooses the variant, which is checked against expected_driver before any line is written.
std::string write_picture(const std::string& name, int width, int height, std::int16_t flag,
                          const std::vector<PixelWord>& pixels, const char* expected_driver) {
  const std::string path = scratch_dir().file(name);
  ImageFile* file = image_open_write(path, std::int16_t(width), std::int16_t(height), flag);
  EXPECT_NE(file, nullptr);
  // EXPECT_NE does not stop the function, and ASSERT cannot be used where a value is returned, so
  // this return keeps the null pointer from being used below.
  if (!file) return path;
  EXPECT_STREQ(file->driver->record_name, expected_driver);
  for (int y = 0; y < height; ++y)
    EXPECT_EQ(image_write_line(file, pixels.data() + std::size_t(y) * std::size_t(width)), 1);
  EXPECT_EQ(image_close(file), 1);
  return path;
}

// All lines have one colour, so the records must run on across line ends and split only where the
// run field is full.
TEST(PicTextDriver, HundredThousandPixelRun) {
  const std::vector<PixelWord> pixels(100000, make_pixel(200, 100, 50));
  const Body b555 = parse_body(write_picture("run555.pic", 1000, 100, 0, pixels, "Pic555Driver"));
  // Dropping the low three bits gives green 12, red 25 and blue 6.
  const std::uint32_t k = c555(100 >> 3, 200 >> 3, 50 >> 3);
  // A 16-bit run holds at most 65535 pixels, which leaves 100000 - 65535 = 34465 for the second
  // record.
  EXPECT_EQ(b555.words, (std::vector<std::uint32_t>{k << 16 | 65535, k << 16 | 34465}));
  EXPECT_EQ(b555.length_field, b555.file_size - b555.header_size - 4);

  const Body b888 = parse_body(write_picture("run888.pic", 1000, 100, 4, pixels, "Pic888Driver"));
  // Seven bits hold at most 127: 787 full records make 99949 pixels and one of 51 the rest. The
  // mask byte of these pixels is 0, so the run can be or'ed straight in.
  std::vector<std::uint32_t> expected(787, pixels[0] | 127);
  expected.push_back(pixels[0] | 51);
  EXPECT_EQ(b888.words, expected);
  EXPECT_EQ(b888.length_field, b888.file_size - b888.header_size - 4);
  EXPECT_EQ(b888.length_field, 788u * 4);
}

TEST(PicTextDriver, TransparencyThresholds) {
  // The colour is the same throughout, so only the mask can split the runs and the record counts
  // show where each threshold lies.
  const std::vector<PixelWord> pixels = {make_pixel(8, 8, 8, 251), make_pixel(8, 8, 8, 200),
                                         make_pixel(8, 8, 8, 250), make_pixel(8, 8, 8, 127)};
  const Body b555 = parse_body(write_picture("t555.pic", 4, 1, 0, pixels, "Pic555Driver"));
  ASSERT_EQ(b555.words.size(), 2u);
  EXPECT_EQ(b555.words[0], std::uint32_t(c555(1, 1, 1, 1)) << 16 | 1);  // 251 only
  EXPECT_EQ(b555.words[1], std::uint32_t(c555(1, 1, 1, 0)) << 16 | 3);
  const Body b888 = parse_body(write_picture("t888.pic", 4, 1, 4, pixels, "Pic888Driver"));
  // The 888 variant keeps the top bit of the mask byte: 251, 200 and 250 have it, 127 not.
  EXPECT_EQ(b888.words, (std::vector<std::uint32_t>{0x08080880u | 3, 0x08080800u | 1}));
  // A kept mask bit comes back as 255 whatever value was written, so 200 does not survive the
  // round trip.
  EXPECT_EQ(read_picture(scratch_dir().file("t888.pic")).pixels,
            (std::vector<PixelWord>{0x080808FF, 0x080808FF, 0x080808FF, 0x08080800}));
}

// What the 555 variant can hold of a pixel once the reducer has had it.
PixelWord held_by_555(PixelWord p) {
  // Drops the low three bits and repeats the top three in their place, which matches the reader's
  // expansion: 200 becomes 200 | 6 = 206.
  const auto five = [](unsigned v) { return ((v >> 3) << 3) | (v >> 5); };
  return make_pixel(five(pixel_red(p)), five(pixel_green(p)), five(pixel_blue(p)), pixel_mask(p) > 250 ? 255 : 0);
}

TEST(PicTextDriver, WriteAndReadBackEveryFlag) {
  const int width = 61, height = 23;
  std::mt19937 random(7);
  std::vector<PixelWord> pixels(std::size_t(width) * height);
  // All 32 bits are random, so the mask bytes fall on both sides of either variant's threshold;
  // the fixed seed gives the same picture on each run.
  for (PixelWord& px : pixels) px = random();
  // Some runs of equal pixels, across a line end as well.
  std::fill(pixels.begin() + 50, pixels.begin() + 130, pixels[50]);
  for (std::int16_t flag : {0, 1, 2, 3, 4, 5}) {
    // The same seed is set again before the expected picture is computed, so anything that draws
    // on std::rand starts from the same sequence both times.
    std::srand(11);
    const std::string path =
        write_picture("flag" + std::to_string(flag) + ".pic", width, height, flag, pixels,
                      flag == 4 ? "Pic888Driver" : "Pic555Driver");
    std::vector<PixelWord> expected(pixels.size());
    if (flag == 4) {
      // Flag 4 keeps the colours whole and loses only mask detail: 128 and above read back as 255,
      // the rest as 0.
      for (std::size_t i = 0; i < pixels.size(); ++i)
        expected[i] = (pixels[i] & 0xFFFFFF00u) | (pixel_mask(pixels[i]) >= 128 ? 0xFF : 0);
    } else {
      std::srand(11);
      // One reducer serves the whole picture and gets its lines from the top down, as the writer
      // does; a new one for each line would drop whatever it carries between lines.
      ColourReducerPtr reducer(colour_reducer_create(width, flag));
      ASSERT_TRUE(reducer);
      for (int y = 0; y < height; ++y)
        colour_reducer_apply(reducer.get(), expected.data() + y * width, pixels.data() + y * width);
      for (PixelWord& px : expected) px = held_by_555(px);
    }
    const Picture back = read_picture(path);
    ASSERT_TRUE(back.opened) << flag;
    EXPECT_EQ(back.driver, flag == 4 ? "Pic888Driver" : "Pic555Driver");
    EXPECT_EQ(back.width, width);
    EXPECT_EQ(back.height, height);
    EXPECT_EQ(back.pixels, expected) << "flag " << flag;
    const Body body = parse_body(path);
    EXPECT_EQ(body.length_field, body.file_size - body.header_size - 4) << flag;
  }
}

TEST(PicTextDriver, LargePictureRoundTrip) {
  const int width = 3840, height = 2160;
  std::vector<PixelWord> pixels(std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = make_pixel(x / 3, y, (x + y) / 5);
  for (std::int16_t flag : {0, 4}) {
    const std::string path = write_picture("large.pic", width, height, flag, pixels,
                                           flag == 4 ? "Pic888Driver" : "Pic555Driver");
    const Picture back = read_picture(path);
    ASSERT_EQ(back.pixels.size(), pixels.size());
    // Stops at the first wrong pixel instead of printing two vectors of eight million. With flag 0
    // the expected value skips the reducer, so the test also demands that flag 0 adds no
    // dithering.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      ASSERT_EQ(back.pixels[i], flag == 4 ? pixels[i] : held_by_555(pixels[i])) << i;
  }
}

TEST(PicTextDriver, WriteErrorFailsTheClose) {
  // On Linux this device can be opened but refuses written data for lack of space. Because stdio
  // buffers, the error may show only when a buffer is flushed, so the test allows for it at open
  // or later.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  for (std::int16_t flag : {0, 4}) {
    // The first turn uses the stream opened above; later turns need a new one, since each turn
    // ends with its stream closed.
    if (!full) full = std::fopen("/dev/full", "wb");
    ImageFile file;
    file.mode = 1;
    file.width = 300;
    file.height = 300;
    file.driver = &Pic555Driver;
    // After a failed open the stream still belongs to the caller and no state may be left; after a
    // successful one the driver owns it and close ends it.
    if (Pic555Driver.open(&file, full, flag) == 0) {
      EXPECT_EQ(file.state, nullptr);
      std::fclose(full);
    } else {
      std::vector<PixelWord> line(300);
      int failures = 0;
      for (int y = 0; y < 300; ++y) {
        // The colours change along the line, which keeps the runs short and gives enough data to
        // overflow the stream's buffer before the close.
        for (int x = 0; x < 300; ++x) line[std::size_t(x)] = make_pixel(x, y, x ^ y);
        // The loop goes on after a failure, so write_line must also stand being called once the
        // stream is in error. Calls go through file.driver, so a driver that open puts there is
        // the one used.
        failures += file.driver->write_line(&file, line.data()) == 0;
      }
      EXPECT_EQ(file.driver->close(&file), 0) << flag;  // closes the stream as well
      EXPECT_GT(failures, 0);
    }
    full = nullptr;
  }
}

TEST(PicTextDriver, ExpansionOfFiveBitValues) {
  // A value v becomes (v << 3) | (v >> 2), so that 31 reaches full 255: 248 | 7. Likewise 16 gives
  // 128 | 4 = 132, and 1 gives 8 because its upper bits are 0.
  const std::pair<unsigned, unsigned> values[] = {{31, 255}, {16, 132}, {0, 0}, {1, 8}};
  for (const auto& [v, expected] : values) {
    const Picture p = read_bytes("v.pic", file_555(1, 1, {{c555(v, v, v), 1}}));
    EXPECT_EQ(p.at(0, 0), make_pixel(expected, expected, expected)) << v;
  }
}

}  // namespace
