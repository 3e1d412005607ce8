// Bit-stream PIC reader: streams built bit by bit in the test, and a real picture.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

#include "image/drivers.h"
#include "pic_support.h"
#include "tests/support/test_data.h"

namespace {

using namespace pic_test;

// Header fields, then the picture stream is appended by the caller.
Bytes stream_header(unsigned width, unsigned height, std::uint16_t reserved = 0, std::uint16_t colour_bits = 15) {
  Bytes b = {'P', 'I', 'C', 'h', 'i', 0x1A, 's', 'k', 'i', 'p', 0x00};
  for (unsigned v : {unsigned(reserved), unsigned(colour_bits), width, height}) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
  }
  return b;
}

// Writes the parts of a picture stream.
struct StreamWriter : BitWriter {
  void length(std::uint64_t value) {  // k one-bits, a zero-bit, k + 1 bits
    int k = 0;
    while (value > (std::uint64_t(1) << (k + 2)) - 2) ++k;
    put((std::uint64_t(1) << k) - 1, k);
    put_bit(0);
    put(value - ((std::uint64_t(1) << (k + 1)) - 1), k + 1);
  }
  void new_colour(std::uint16_t c15) { put_bit(0), put(c15, 15); }
  void slot(unsigned s) { put_bit(1), put(s, 7); }
  void no_chain() { put_bit(0); }
  void chain(const std::vector<int>& moves) {
    put_bit(1);
    for (int m : moves) put_bits(m == -1 ? "01" : m == 0 ? "10" : m == 1 ? "11" : m == -2 ? "0010" : "0011");
    put_bits("000");
  }
  Bytes file(unsigned width, unsigned height) const {
    Bytes b = stream_header(width, height);
    b.insert(b.end(), bytes().begin(), bytes().end());
    return b;
  }
};

constexpr std::uint16_t colour_a = 0x7C00;  // all green bits
constexpr std::uint16_t colour_b = 0x001F;  // all blue bits
constexpr PixelWord word_a = 0xFF000000, word_b = 0x0000FF00;

TEST(PicStreamDriver, FourByThreeFromFiftyEightBits) {
  StreamWriter w;
  w.put_bits("00");
  w.new_colour(colour_a);
  w.put_bits("1 10 10 000");
  w.put_bits("01");
  w.new_colour(colour_b);
  w.put_bits("1 10 10 000");
  w.put_bits("110011");
  ASSERT_EQ(w.bit_count(), 58u);
  const Picture p = read_bytes("four.pic", w.file(4, 3));
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.driver, "PicStreamDriver");
  ASSERT_EQ(p.width, 4);
  ASSERT_EQ(p.height, 3);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::vector<PixelWord>(p.pixels.begin() + y * 4, p.pixels.begin() + y * 4 + 4),
              (std::vector<PixelWord>{word_a, word_a, word_b, word_b}))
        << "line " << y;
}

TEST(PicStreamDriver, ColourExpansion) {
  const std::pair<std::uint16_t, PixelWord> cases[] = {
      {0x7C00, 0xFF000000}, {0x001F, 0x0000FF00}, {0x03E0, 0x00FF0000}, {0x4210, 0x84848400}, {0x0000, 0}};
  for (const auto& [c15, expected] : cases) {
    StreamWriter w;
    w.length(1);
    w.new_colour(c15);
    w.no_chain();
    w.length(1);
    const Picture p = read_bytes("expand.pic", w.file(1, 1));
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.at(0, 0), expected) << std::hex << c15;
  }
}

// One line, one pixel per colour change; the colours are chosen by the callback.
template <typename Steps>
Picture one_pixel_runs(int count, Steps steps) {
  StreamWriter w;
  w.length(1);  // run 0: the first colour starts at pixel 0
  for (int i = 0; i < count; ++i) {
    steps(w, i);
    w.no_chain();
    w.length(i + 1 == count ? 1000 : 1);
  }
  return read_bytes("runs.pic", w.file(unsigned(count), 1));
}

TEST(PicStreamDriver, UnusedSlotIsBlack) {
  const Picture p = one_pixel_runs(2, [](StreamWriter& w, int i) { i == 0 ? w.new_colour(0x7FFF) : w.slot(5); });
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.at(0, 0), 0xFFFFFF00u);
  EXPECT_EQ(p.at(1, 0), 0u);
}

// 128 new colours fill slots 1, ..., 127, 0; the 129th replaces the least recently used.
TEST(PicStreamDriver, NewColourGoesToLeastRecentlyUsedSlot) {
  struct Case {
    bool touch_slot_1;  // reference slot 1 between the 128th and 129th new colour
    unsigned slot_holding_129th;
  };
  for (const Case c : {Case{false, 1}, Case{true, 2}}) {
    std::vector<std::function<void(StreamWriter&)>> steps;
    for (int n = 1; n <= 128; ++n) steps.push_back([n](StreamWriter& w) { w.new_colour(std::uint16_t(n)); });
    if (c.touch_slot_1) steps.push_back([](StreamWriter& w) { w.slot(1); });
    steps.push_back([](StreamWriter& w) { w.new_colour(129); });
    for (unsigned s : {1u, 2u, 3u, 0u}) steps.push_back([s](StreamWriter& w) { w.slot(s); });
    const Picture p = one_pixel_runs(int(steps.size()), [&](StreamWriter& w, int i) { steps[std::size_t(i)](w); });
    ASSERT_TRUE(p.opened);
    const int n129 = c.touch_slot_1 ? 129 : 128;  // pixel of the 129th new colour
    const auto colour_of_new = [&](int n) { return p.at(n - 1, 0); };  // pixel of the n-th new colour
    const unsigned slots[] = {1, 2, 3, 0};
    for (int k = 0; k < 4; ++k) {
      const unsigned s = slots[k];
      // Slot s first held new colour s (slot 0 the 128th), unless the 129th went there.
      const PixelWord expected = s == c.slot_holding_129th ? p.at(n129, 0) : colour_of_new(s == 0 ? 128 : int(s));
      EXPECT_EQ(p.at(n129 + 1 + k, 0), expected) << "slot " << s << " touch " << c.touch_slot_1;
    }
    EXPECT_NE(p.at(n129, 0), colour_of_new(1));
  }
}

TEST(PicStreamDriver, RunLongerThan65535SpansLines) {
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.no_chain();
  w.length(70000);
  w.new_colour(colour_b);
  w.no_chain();
  w.length(1u << 20);
  const Picture p = read_bytes("long.pic", w.file(300, 400));
  ASSERT_TRUE(p.opened);
  for (int i = 0; i < 300 * 400; ++i)
    ASSERT_EQ(p.pixels[std::size_t(i)], i < 70000 ? word_a : word_b) << "pixel " << i;
}

// Taller than 1024 lines: each chain carries more than 1023 moves.
TEST(PicStreamDriver, ChainsLongerThan1023Moves) {
  const int height = 1500;
  const std::vector<int> straight(height - 1, 0);
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.chain(straight);
  w.length(2);
  w.new_colour(colour_b);
  w.chain(straight);
  w.length(std::uint64_t(4) * height);
  const Picture p = read_bytes("tall.pic", w.file(4, height));
  ASSERT_TRUE(p.opened);
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(std::make_tuple(p.at(0, y), p.at(1, y), p.at(2, y), p.at(3, y)),
              std::make_tuple(word_a, word_a, word_b, word_b))
        << "line " << y;
}

// A slanted edge: A keeps the left of every line with a straight chain, B's chain moves the
// boundary by +1, +2, -1, -2.
TEST(PicStreamDriver, ChainMovesASlantedEdge) {
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.chain({0, 0, 0, 0});
  w.length(4);
  w.new_colour(colour_b);
  w.chain({1, 2, -1, -2});
  w.length(1000);
  const Picture p = read_bytes("slant.pic", w.file(10, 5));
  ASSERT_TRUE(p.opened);
  const int boundary[5] = {4, 5, 7, 6, 4};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(p.at(x, y), x < boundary[y] ? word_a : word_b) << x << "," << y;
}

// A chain point and a stream change at the same pixel: the point comes first with zero pixels,
// so the stream's colour is the one shown.
TEST(PicStreamDriver, StreamChangeBeatsChainPointAtSamePixel) {
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.chain({2});  // A starts at pixel 2 of line 1
  w.length(2);
  w.new_colour(colour_b);
  w.no_chain();
  w.length(2 + 2);  // B to the end of line 0 and up to pixel 2 of line 1
  w.new_colour(0x7FFF);
  w.no_chain();
  w.length(100);
  const Picture p = read_bytes("tie.pic", w.file(4, 2));
  ASSERT_TRUE(p.opened);
  const PixelWord white = 0xFFFFFF00;
  EXPECT_EQ(std::vector<PixelWord>(p.pixels.begin() + 4, p.pixels.end()),
            (std::vector<PixelWord>{word_b, word_b, white, white}));
}

// Two boundaries meet at one pixel: the point inserted last comes first, so the colour of the
// one inserted first is the one that stays.
TEST(PicStreamDriver, EqualPositionsLastInsertedFirst) {
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.chain({2});  // A at pixel 2 of line 1
  w.length(3);
  w.new_colour(colour_b);
  w.chain({-1});  // B at pixel 2 of line 1 as well, inserted later
  w.length(3 + 6);
  w.new_colour(0x7FFF);
  w.no_chain();
  w.length(100);
  const Picture p = read_bytes("meet.pic", w.file(6, 2));
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(std::vector<PixelWord>(p.pixels.begin() + 6, p.pixels.end()),
            (std::vector<PixelWord>{word_b, word_b, word_a, word_a, word_a, word_a}));
}

// Spread over more than two 4096-byte blocks of input.
TEST(PicStreamDriver, StreamAcrossInputBlocks) {
  const int width = 3000;
  const auto colour_at = [](int x) { return std::uint16_t((x * 7919 + 1) & 0x7FFF); };
  const Picture p = one_pixel_runs(width, [&](StreamWriter& w, int x) { w.new_colour(colour_at(x)); });
  ASSERT_TRUE(p.opened);
  const auto widen = [](unsigned v) { return (v << 3) | (v >> 2); };
  for (int x = 0; x < width; ++x) {
    const unsigned c = colour_at(x);
    ASSERT_EQ(p.at(x, 0), make_pixel(widen((c >> 5) & 31), widen(c >> 10), widen(c & 31))) << x;
  }
}

TEST(PicStreamDriver, EdgeBeyondWidthStaysInsideTheLine) {
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.no_chain();
  w.length(3);
  w.new_colour(colour_b);
  w.chain({1, 1, 1, 1});  // boundary at 4, 5, 6, 7: beyond the width from the start
  w.length(1000);
  const Picture p = read_bytes("edge.pic", w.file(4, 4));
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.at(2, 0), word_a);
  EXPECT_EQ(p.at(3, 0), word_b);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(p.pixels[std::size_t(i)], word_b) << i;
}

TEST(PicStreamDriver, LengthBeyondThirtyTwoBitsFillsThePicture) {
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.no_chain();
  w.put((std::uint64_t(1) << 40) - 1, 40);  // 40 one-bits
  w.put_bit(0);
  w.put(0, 41);
  w.new_colour(colour_b);  // never reached
  const Picture p = read_bytes("huge.pic", w.file(5, 3));
  ASSERT_TRUE(p.opened);
  for (PixelWord px : p.pixels) EXPECT_EQ(px, word_a);
}

// The driver prints nothing itself: it counts the lines the file lacked, for the reader to report.
TEST(PicStreamDriver, ShortStreamCompletesInBlackAndCountsItsShortLines) {
  StreamWriter w;
  w.length(1);
  w.new_colour(colour_a);
  w.no_chain();
  w.length(1);  // A covers pixel 0; the file ends inside the byte after
  Bytes bytes = w.file(6, 4);
  testing::internal::CaptureStdout();
  const Picture p = read_bytes("short.pic", bytes);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.short_lines, 4);
  EXPECT_EQ(p.at(0, 0), word_a);
  for (std::size_t i = 1; i < p.pixels.size(); ++i) EXPECT_EQ(p.pixels[i], 0u) << i;
}

TEST(PicStreamDriver, OnesUpToTheEndOfTheFileStillComplete) {
  Bytes bytes = stream_header(7, 5);
  bytes.insert(bytes.end(), 300, 0xFF);
  testing::internal::CaptureStdout();
  const Picture p = read_bytes("ones.pic", bytes);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.pixels.size(), 35u);
  for (PixelWord px : p.pixels) EXPECT_EQ(px, 0u);  // the first run keeps the start colour 0
}

TEST(PicStreamDriver, RefusedHeaders) {
  const Bytes good = stream_header(4, 4);
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const std::size_t fields = good.size() - 8;  // reserved, colour bits, width, height
  const std::map<std::string, Bytes> bad = {
      {"ends in the comment", Bytes{'P', 'I', 'C', 'a', 'b', 'c'}},
      {"ends in the skipped area", Bytes{'P', 'I', 'C', 0x1A, 'x', 'y'}},
      {"ends in the size", Bytes(good.begin(), good.end() - 1)},
      {"reserved not 0", with(fields + 1, 1)},
      {"colour bits 16", with(fields + 3, 16)},
      {"width 0", with(fields + 5, 0)},
      {"height over 32767", with(fields + 6, 0x80)},
  };
  testing::internal::CaptureStdout();
  for (const auto& [name, bytes] : bad) EXPECT_FALSE(read_bytes("bad.pic", bytes).opened) << name;
  testing::internal::GetCapturedStdout();
  StreamWriter w;
  w.length(1);
  EXPECT_TRUE(read_bytes("good.pic", w.file(4, 4)).opened);
}

std::uint64_t fnv1a(const std::vector<PixelWord>& pixels) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (PixelWord p : pixels)
    for (int i = 0; i < 4; ++i) h = (h ^ ((p >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
  return h;
}

// A picture nobody here made: a white bird on blue water above a dark ground, six colours.
// The counts and the checksum were taken after looking at the decoded picture.
TEST(PicStreamDriver, Sample1DecodesToTheBird) {
  const std::filesystem::path sample = quenbel_test::shared_test_file("pic/SAMPLE1.PIC");
  SKIP_UNLESS_SHARED_FILE(sample);
  testing::internal::CaptureStdout();
  const Picture p = read_picture(sample.string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the stream ends inside the file
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(p.driver, "PicStreamDriver");
  ASSERT_EQ(p.width, 498);
  ASSERT_EQ(p.height, 512);
  const PixelWord blue = make_pixel(8, 99, 206), white = make_pixel(255, 255, 255), ground = make_pixel(16, 33, 41);
  const PixelWord deep = make_pixel(0, 57, 156), beak = make_pixel(206, 173, 16), shade = make_pixel(33, 33, 16);
  std::map<PixelWord, int> histogram;
  for (PixelWord px : p.pixels) ++histogram[px];
  EXPECT_EQ(histogram, (std::map<PixelWord, int>{
                           {blue, 140525}, {ground, 58918}, {white, 31700}, {deep, 20768}, {beak, 2541}, {shade, 524}}));
  const auto region_only = [&](int x0, int y0, int x1, int y1, PixelWord colour) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (p.at(x, y) != colour) return false;
    return true;
  };
  EXPECT_TRUE(region_only(230, 170, 300, 260, white));  // the body
  EXPECT_TRUE(region_only(0, 450, 498, 512, ground));   // the ground strip
  EXPECT_EQ(p.at(5, 250), blue);
  EXPECT_EQ(p.at(460, 300), blue);
  EXPECT_EQ(p.at(250, 108), ground);  // the eye
  EXPECT_EQ(p.at(200, 130), beak);
  EXPECT_EQ(fnv1a(p.pixels), 0x58f4176a503b31d7ull) << std::hex << fnv1a(p.pixels);
}

}  // namespace
