// Uncompressed 8-bit movies whose pictures bring colour tables of their own: every picture
// decodes to its own colours, judged by ffmpeg.
#include <gtest/gtest.h>

#include "convert/movie_writer.h"
#include "tests/convert/avi_support.h"

namespace {

using namespace avi_test;

// A 64 x 48 picture of two colours: `ground` all over, a white block in the middle.
std::unique_ptr<Dib> two_colours(RgbQuad ground) {
  auto dib = Dib::create(64, 48, 8, {ground, RgbQuad{255, 255, 255, 0}});
  for (int y = 0; y < 48; ++y) {
    std::uint8_t* row = dib->row(y);
    std::fill(row, row + dib->stride(), std::uint8_t(0));
    for (int x = 20; x < 44; ++x)
      if (y >= 12 && y < 36) row[x] = 1;
  }
  return dib;
}

constexpr RgbQuad green{30, 150, 60, 0};   // red 60, green 150, blue 30
constexpr RgbQuad brown{60, 100, 120, 0};  // red 120, green 100, blue 60

TEST(PaletteChanges, EveryPictureDecodesToItsOwnColours) {
  ScratchDir dir;
  const std::string file = dir.file("colours.avi");
  const auto first = two_colours(green), second = two_colours(brown);
  // The same colours as the first in another order: the indices change with the table.
  auto swapped = Dib::create(64, 48, 8, {RgbQuad{255, 255, 255, 0}, green});
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < int(swapped->stride()); ++x) swapped->row(y)[x] = std::uint8_t(first->row(y)[x] ^ 1);
  // Frame 2 is held: an empty frame stands before it.
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *first}, {2, *second}, {3, *first}, {4, *swapped}}));
  EXPECT_EQ(probe_stream(file, "pix_fmt"), "pal8");

  const std::size_t frame_bytes = 64 * 48 * 3;
  const std::vector<std::uint8_t> green_rgb = expected_rgb(*first), brown_rgb = expected_rgb(*second);
  ASSERT_NE(green_rgb, brown_rgb);
  const std::vector<std::uint8_t> frames = ffmpeg_rgb_movie_frames(file, 30);
  ASSERT_EQ(frames.size(), 5 * frame_bytes);
  const std::vector<const std::vector<std::uint8_t>*> wanted = {&green_rgb, &green_rgb, &brown_rgb, &green_rgb,
                                                                &green_rgb};
  for (std::size_t f = 0; f < wanted.size(); ++f) {
    const auto begin = frames.begin() + long(f * frame_bytes);
    EXPECT_TRUE(std::equal(wanted[f]->begin(), wanted[f]->end(), begin)) << "frame " << f;
  }
  // The held frame shows the brown picture's colours, not the green table's nearest.
  EXPECT_EQ(frames[2 * frame_bytes], 120);
  EXPECT_EQ(frames[2 * frame_bytes + 1], 100);
  EXPECT_EQ(frames[2 * frame_bytes + 2], 60);
}

// A change of table on a picture of another size keeps the table in force: that picture is
// scaled and given the nearest of its colours, and the next one of the movie's size brings its
// own table again.
TEST(PaletteChanges, PictureOfAnotherSizeIsMappedOntoTheTableInForce) {
  ScratchDir dir;
  const std::string file = dir.file("sizes.avi");
  const auto first = two_colours(green), second = two_colours(brown);
  auto small_brown = Dib::create(32, 24, 8, {brown});
  for (int y = 0; y < 24; ++y) std::fill(small_brown->row(y), small_brown->row(y) + small_brown->stride(), 0);
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *first}, {1, *small_brown}, {2, *second}}));
  const std::vector<std::uint8_t> frames = ffmpeg_rgb_frames(file);
  const std::size_t frame_bytes = 64 * 48 * 3;
  ASSERT_EQ(frames.size(), 3 * frame_bytes);
  // Brown is nearer green (60,150,30) than white: the small picture shows green all over.
  for (std::size_t i = frame_bytes; i < 2 * frame_bytes; i += 3)
    ASSERT_TRUE(frames[i] == 60 && frames[i + 1] == 150 && frames[i + 2] == 30) << i;
  const std::vector<std::uint8_t> brown_rgb = expected_rgb(*second);
  EXPECT_TRUE(std::equal(brown_rgb.begin(), brown_rgb.end(), frames.begin() + long(2 * frame_bytes)));
}

}  // namespace
