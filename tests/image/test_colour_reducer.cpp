// The colour reducer's modes, judged by the numbers they must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "image/colour_reducer.h"

namespace {

using Line = std::vector<PixelWord>;

// The mask byte defaults to 0, and tests that compare whole words therefore check it together with
// the channels.
PixelWord grey(unsigned v, unsigned mask = 0) { return make_pixel(v, v, v, mask); }

// Runs a uniform picture of w × h of one value through a reducer of the mode.
std::vector<Line> reduce_uniform(std::int16_t mode, int w, int h, PixelWord value) {
  // One reducer serves the whole picture, because the dithering modes carry state from line to
  // line: equal source lines can give different output lines. A fresh reducer for each line would
  // lose that.
  ColourReducerPtr reducer(colour_reducer_create(std::int16_t(w), mode));
  EXPECT_NE(reducer, nullptr);
  std::vector<Line> out;
  const Line source(std::size_t(w), value);
  for (int y = 0; y < h; ++y) {
    // The four bytes of the filler all differ, so a pixel the reducer leaves unwritten can't pass
    // for a grey one.
    Line destination(std::size_t(w), 0xDEADBEEF);
    EXPECT_EQ(colour_reducer_apply(reducer.get(), destination.data(), source.data()), 1);
    out.push_back(destination);
  }
  return out;
}

Line mixed_line(int w) {
  Line line;
  // The remainder binds tighter than the subtraction, so blue stays within 0 to 255. The different
  // multipliers keep the channels apart: x = 1 gives 37, 91, 242 and mask 7, so swapped channels
  // show up.
  for (int x = 0; x < w; ++x) line.push_back(make_pixel(x * 37 % 256, x * 91 % 256, 255 - x * 13 % 256, x * 7 % 256));
  return line;
}

TEST(ColourReducer, CopyingModesReturnTheLineUnchanged) {
  const Line source = mixed_line(50);
  // Values outside the range of modes, here -1 and 300, must still create a reducer, and it
  // copies.
  for (std::int16_t mode : {0, 4, 7, -1, 300}) {
    ColourReducerPtr reducer(colour_reducer_create(50, mode));
    ASSERT_NE(reducer, nullptr);
    Line destination(50, 0);
    colour_reducer_apply(reducer.get(), destination.data(), source.data());
    EXPECT_EQ(destination, source) << "mode " << mode;
    Line same = source;  // in place is allowed for the copying modes
    colour_reducer_apply(reducer.get(), same.data(), same.data());
    EXPECT_EQ(same, source) << "mode " << mode;
  }
}

TEST(ColourReducer, OrderedPatternOnWhite) {
  const auto lines = reduce_uniform(1, 6, 3, grey(255));
  // The pattern is two pixels wide and two lines high, so the third line repeats the first.
  // Measured from 248, the offsets are 0 and 4, then 6 and 2.
  const unsigned expected[3][2] = {{248, 252}, {254, 250}, {248, 252}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      const PixelWord w = lines[std::size_t(y)][std::size_t(x)];
      const unsigned v = expected[y][x & 1];
      EXPECT_EQ(w, grey(v)) << x << "," << y;
    }
}

TEST(ColourReducer, RandomDitherAddsOneOffsetOfZeroToSevenToAllThreeChannels) {
  // A fixed seed makes draws taken from std::rand the same on each run.
  std::srand(12345);
  const Line source = mixed_line(400);
  ColourReducerPtr reducer(colour_reducer_create(400, 2));
  Line destination(400);
  colour_reducer_apply(reducer.get(), destination.data(), source.data());
  std::set<unsigned> offsets;
  for (std::size_t x = 0; x < source.size(); ++x) {
    const PixelWord s = source[x], d = destination[x];
    // The offset is recovered from red and then required of green and blue. White shows the range:
    // 255 - 255 / 32 = 248, and 248 + 7 = 255 still fits a byte. A result below the reduced value
    // wraps to a huge unsigned number and fails the limit of 7.
    const unsigned offset = pixel_red(d) - (pixel_red(s) - pixel_red(s) / 32);
    ASSERT_LE(offset, 7u) << x;
    EXPECT_EQ(pixel_green(d), pixel_green(s) - pixel_green(s) / 32 + offset) << x;
    EXPECT_EQ(pixel_blue(d), pixel_blue(s) - pixel_blue(s) / 32 + offset) << x;
    offsets.insert(offset);
  }
  EXPECT_EQ(offsets.size(), 8u);  // 400 draws reach every offset
}

TEST(ColourReducer, ThirtyTwoLevelsMixEightAndSixteenForTwelve) {
  const auto lines = reduce_uniform(3, 64, 64, grey(12));
  double sum = 0;
  std::set<unsigned> seen;
  for (const Line& line : lines)
    for (PixelWord w : line) {
      EXPECT_EQ(pixel_red(w), pixel_green(w));
      EXPECT_EQ(pixel_red(w), pixel_blue(w));
      seen.insert(pixel_red(w));
      sum += pixel_red(w);
    }
  EXPECT_EQ(seen, (std::set<unsigned>{8, 16}));
  // With a share p of sixteens the mean is 8 + 8p, so the tolerance accepts shares from about 0.41
  // to 0.59.
  EXPECT_NEAR(sum / (64 * 64), 12.0, 0.75);
}

TEST(ColourReducer, ThirtyTwoLevelsGiveMultiplesOfEight) {
  for (unsigned v : {0u, 1u, 100u, 200u, 247u, 255u}) {
    for (const Line& line : reduce_uniform(3, 20, 20, grey(v)))
      for (PixelWord w : line) {
        EXPECT_EQ(pixel_red(w) % 8, 0u) << v;
        // 248 is 31 * 8, the highest of the 32 levels, so even white must not be rounded up to
        // 256.
        EXPECT_LE(pixel_red(w), 248u) << v;
      }
  }
}

// The outputs are an exact set: a level that never appears fails the case just as a stray one
// does. For 100 both 102 and 153 have to occur, for 128 only 153 may.
struct SixLevelCase {
  unsigned value;
  std::set<unsigned> outputs;
};

TEST(ColourReducer, SixLevelsOnUniformPictures) {
  const SixLevelCase cases[] = {
      {0, {0}}, {255, {255}}, {128, {153}}, {100, {102, 153}}, {200, {255}},
  };
  for (const SixLevelCase& c : cases) {
    std::set<unsigned> seen;
    for (const Line& line : reduce_uniform(5, 40, 40, grey(c.value)))
      for (PixelWord w : line) {
        seen.insert(pixel_red(w));
        EXPECT_EQ(pixel_red(w), pixel_green(w));
        EXPECT_EQ(pixel_red(w), pixel_blue(w));
      }
    EXPECT_EQ(seen, c.outputs) << c.value;
  }
}

// Two pixels over two lines, worked by hand: the error goes right on the line and down to the next.
TEST(ColourReducer, DiffusionWorkedByHand) {
  struct Case {
    std::int16_t mode;
    unsigned value;
    unsigned expected[2][2];
  };
  // Mode 5, 127: rest 31 carries 12 right (139 -> 153) and 12 down (139 -> 153).
  // Mode 3, 12: the first line stays at 8; below the second pixel 25 has gathered, and
  // 25 + 32 + 17 passes 64.
  const Case cases[] = {{5, 127, {{102, 153}, {153, 153}}}, {3, 12, {{8, 8}, {8, 16}}}};
  for (const Case& c : cases) {
    // The mask 0x42 is part of the expected word, so the error must spread through the colour
    // channels without touching it.
    const auto lines = reduce_uniform(c.mode, 2, 2, grey(c.value, 0x42));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_EQ(lines[std::size_t(y)][std::size_t(x)], grey(c.expected[y][x], 0x42))
            << "mode " << c.mode << " at " << x << "," << y;
  }
}

TEST(ColourReducer, MaskBytePassesThroughEveryMode) {
  const Line source = mixed_line(33);
  for (std::int16_t mode = 0; mode <= 7; ++mode) {
    ColourReducerPtr reducer(colour_reducer_create(33, mode));
    // Three lines go through the same reducer, so the mask is also checked once error from earlier
    // lines has built up.
    for (int y = 0; y < 3; ++y) {
      Line destination(33, 0);
      colour_reducer_apply(reducer.get(), destination.data(), source.data());
      for (std::size_t x = 0; x < source.size(); ++x)
        EXPECT_EQ(pixel_mask(destination[x]), pixel_mask(source[x])) << "mode " << mode << " x " << x;
    }
  }
}

TEST(ColourReducer, SizesAtTheEdges) {
  EXPECT_EQ(colour_reducer_create(-1, 5), nullptr);
  for (std::int16_t mode : {0, 1, 3, 5}) {
    ColourReducerPtr empty(colour_reducer_create(0, mode));
    ASSERT_NE(empty, nullptr);
    // A width of 0 is valid, unlike a negative one. Applying such a reducer must succeed without
    // reading or writing through either pointer.
    EXPECT_EQ(colour_reducer_apply(empty.get(), nullptr, nullptr), 1);
    // 32767 is the largest width the 16-bit parameter can hold. Both buffers below have exactly
    // that length, with no slack behind the last pixel.
    ColourReducerPtr wide(colour_reducer_create(32767, mode));
    ASSERT_NE(wide, nullptr);
    const Line white(32767, grey(255));
    Line out(32767);
    colour_reducer_apply(wide.get(), out.data(), white.data());
    EXPECT_LE(pixel_red(out.back()), 255u);
  }
}

}  // namespace
