// What lands in the movie: key-frame flags from the encoder, long movies, pictures of another
// size or depth converted to the movie's, large pictures.
#include <gtest/gtest.h>

#include "convert/avi_errors.h"
#include "convert/movie_writer.h"
#include "tests/convert/avi_support.h"

namespace {

using namespace avi_test;

// A still background with a small square moving across it, so that delta frames are worth
// making and block-skipping encoders skip most of the picture.
std::unique_ptr<Dib> moving_square(int frame) {
  auto dib = make_uniform(64, 48, 40, 90, 160);
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = dib->row(y) + 3 * (4 * frame % 56 + x);
      p[0] = 250, p[1] = 250, p[2] = 20;
    }
  return dib;
}

std::vector<ProbePacket> write_frames(const std::string& file, const CompressOptions& options, int frames) {
  std::vector<std::unique_ptr<Dib>> pictures;
  std::vector<quenbel_test::MovieFrame> movie;
  for (int i = 0; i < frames; ++i) movie.emplace_back(i, *pictures.emplace_back(moving_square(i)));
  EXPECT_TRUE(write_movie(file, options, movie));
  return probe_packets(file);
}

std::vector<long> key_positions(const std::vector<ProbePacket>& packets) {
  std::vector<long> keys;
  for (const ProbePacket& p : packets)
    if (p.key) keys.push_back(p.pts);
  return keys;
}

TEST(KeyFrames, Msvideo1DefaultFlagsOnlyTheEncodersKeyFrames) {
  ScratchDir dir;
  const std::vector<ProbePacket> packets = write_frames(dir.file("msvc.avi"), options_for("MSVC"), 30);
  ASSERT_EQ(packets.size(), 30u);
  std::vector<long> keys = key_positions(packets);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), 0);
  // With the default flags the key-frame setting is not in force: msvideo1 makes its own few.
  EXPECT_LT(keys.size(), 5u);
}

TEST(KeyFrames, MotionJpegFramesAreAllKeyFrames) {
  ScratchDir dir;
  const std::vector<ProbePacket> packets = write_frames(dir.file("mjpg.avi"), options_for("MJPG"), 10);
  ASSERT_EQ(packets.size(), 10u);
  EXPECT_EQ(key_positions(packets).size(), 10u);
}

struct KeyEvery {
  const char* handler;
  std::uint32_t every;
  bool exact;  // false: N is the longest distance; the encoder adds key frames at scene changes (x264)
};

class KeyFrameEveryTest : public ::testing::TestWithParam<KeyEvery> {};

TEST_P(KeyFrameEveryTest, KeyFrameEveryNWithItsFlag) {
  ScratchDir dir;
  CompressOptions options = options_for(GetParam().handler);
  options.dwKeyFrameEvery = GetParam().every;
  options.dwFlags = AVICOMPRESSF_KEYFRAMES;
  const int frames = 20;
  const std::vector<ProbePacket> packets = write_frames(dir.file("keys.avi"), options, frames);
  ASSERT_EQ(packets.size(), std::size_t(frames));
  std::vector<long> expected;
  for (long i = 0; i < frames; i += long(GetParam().every)) expected.push_back(i);
  std::vector<long> keys = key_positions(packets);
  if (GetParam().exact) {
    EXPECT_EQ(keys, expected);
  } else {
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), 0);
    keys.push_back(frames);
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], long(GetParam().every)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, KeyFrameEveryTest,
                         ::testing::Values(KeyEvery{"MSVC", 7, true}, KeyEvery{"MSVC", 1, true},
                                           KeyEvery{"cvid", 5, true}, KeyEvery{"FMP4", 4, true},
                                           KeyEvery{"H264", 6, false}, KeyEvery{"FFV1", 3, true},
                                           KeyEvery{"ZMBV", 6, true}));

// Positions past 32767 and gaps longer than the muxer fills in one go.
TEST(LongMovies, PositionsBeyondSixteenBitsAndLongGaps) {
  ScratchDir dir;
  const std::string file = dir.file("long.avi");
  const auto a = make_picture(8, 8, 24, 1), b = make_picture(8, 8, 24, 2);
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *a}, {40000, *b}, {170000, *a}}));
  EXPECT_EQ(read_avi_headers(file).strh_length, 170001u);
  const std::vector<ProbePacket> packets = probe_packets(file);
  std::vector<long> pts;
  for (const ProbePacket& p : packets) pts.push_back(p.pts);
  // The empty chunks added on the long way are not pictures.
  EXPECT_EQ(pts, (std::vector<long>{0, 40000, 170000}));
}

// Small frames reach the file a few at a time, but one held for tens of thousands of positions
// brings as many empty chunks and goes at once: what counts as written (the progress, -R) does
// not wait for megabytes of later frames.
TEST(LongMovies, FrameHeldLongCountsAsWrittenAsTheMovieGrows) {
  ScratchDir dir;
  const std::shared_ptr<const Dib> picture = moving_square(0);
  MovieWriter writer;
  writer.set_encode_threads(1);
  ASSERT_EQ(writer.OpenMovie(dir.file("held.avi"), options_for("MJPG"), *picture, 30), 1);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(writer.WriteMovieFrame(i * 40000, picture), 0);
    // The frames last muxed may still be on their way to the file (two pushes at most, each of
    // one frame here); those before them are in.
    EXPECT_GE(writer.FramesWritten(), i - 3) << "the frames before the last three queued";
  }
  EXPECT_EQ(writer.CloseMovie(), 0);
  EXPECT_EQ(writer.FramesWritten(), 5);
  EXPECT_EQ(probe_stream(dir.file("held.avi"), "nb_frames"), "160001");
}

TEST(Conversion, PictureOfAnotherSizeIsScaledToTheMovies) {
  ScratchDir dir;
  const std::string file = dir.file("sizes.avi");
  const auto first = make_picture(64, 48, 24, 1);
  const auto small = make_uniform(16, 12, 200, 100, 50);
  const auto big = make_uniform(100, 80, 10, 220, 30);
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *first}, {1, *small}, {2, *big}, {3, *first}}));
  EXPECT_EQ(probe_stream(file, "width"), "64");
  EXPECT_EQ(probe_stream(file, "height"), "48");
  const std::vector<std::uint8_t> frames = ffmpeg_rgb_frames(file);
  const std::size_t frame_bytes = 64 * 48 * 3;
  ASSERT_EQ(frames.size(), 4 * frame_bytes);
  const std::vector<std::uint8_t> expected_first = expected_rgb(*first);
  EXPECT_TRUE(std::equal(expected_first.begin(), expected_first.end(), frames.begin()));
  EXPECT_TRUE(std::equal(expected_first.begin(), expected_first.end(), frames.begin() + 3 * frame_bytes));
  // A uniform picture stays uniform, in its own colour, whatever the scaling.
  for (std::size_t i = 0; i < frame_bytes; i += 3) {
    ASSERT_EQ(frames[frame_bytes + i], 200) << i;
    ASSERT_EQ(frames[frame_bytes + i + 1], 100) << i;
    ASSERT_EQ(frames[frame_bytes + i + 2], 50) << i;
    ASSERT_EQ(frames[2 * frame_bytes + i], 10) << i;
    ASSERT_EQ(frames[2 * frame_bytes + i + 1], 220) << i;
    ASSERT_EQ(frames[2 * frame_bytes + i + 2], 30) << i;
  }
}

// An 8-bit movie gives a 24-bit picture the colours of its table, exactly where it holds them;
// an 8-bit one with another table (here the same colours reordered) shows its own colours.
TEST(Conversion, EightBitMovieMapsLaterPicturesOntoItsColourTable) {
  ScratchDir dir;
  const std::string file = dir.file("palette.avi");
  const auto first = make_picture(32, 16, 8, 0, 256, 0);
  const RgbQuad c = first->colours()[77];
  const auto truecolour = make_uniform(32, 16, c.rgbRed, c.rgbGreen, c.rgbBlue);
  // Another table holding the same colours in reverse order.
  std::vector<RgbQuad> reversed(first->colours().rbegin(), first->colours().rend());
  auto reordered = Dib::create(32, 16, 8, reversed);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) reordered->row(y)[x] = std::uint8_t(255 - first->row(y)[x]);
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *first}, {1, *truecolour}, {2, *reordered}}));
  EXPECT_EQ(probe_stream(file, "pix_fmt"), "pal8");
  const std::vector<std::uint8_t> frames = ffmpeg_rgb_frames(file);
  const std::size_t frame_bytes = 32 * 16 * 3;
  ASSERT_EQ(frames.size(), 3 * frame_bytes);
  const std::vector<std::uint8_t> expected_first = expected_rgb(*first);
  EXPECT_TRUE(std::equal(expected_first.begin(), expected_first.end(), frames.begin()));
  EXPECT_TRUE(std::equal(expected_first.begin(), expected_first.end(), frames.begin() + 2 * frame_bytes));
  const std::vector<std::uint8_t> expected_uniform = expected_rgb(*truecolour);
  EXPECT_TRUE(std::equal(expected_uniform.begin(), expected_uniform.end(), frames.begin() + frame_bytes));
}

TEST(Conversion, EightBitPictureIntoCompressedMovieOfTrueColourPictures) {
  ScratchDir dir;
  const std::string file = dir.file("mixed.avi");
  const auto first = make_picture(32, 16, 24, 1);
  const auto pal = make_picture(32, 16, 8, 2, 200, 3);
  ASSERT_TRUE(write_movie(file, options_for("FFV1"), {{0, *first}, {1, *pal}}));
  std::vector<std::uint8_t> expected = expected_rgb(*first);
  const std::vector<std::uint8_t> second = expected_rgb(*pal);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(ffmpeg_rgb_frames(file) == expected);
}

TEST(LargePictures, FullHdPictureEncodesWithTheDefaultCompressor) {
  ScratchDir dir;
  const std::string file = dir.file("hd.avi");
  const auto picture = make_picture(1920, 1080, 24);
  ASSERT_TRUE(write_movie(file, options_for("MSVC"), {{0, *picture}}));
  EXPECT_EQ(probe_stream(file, "codec_name"), "msvideo1");
  EXPECT_EQ(probe_stream(file, "width"), "1920");
  EXPECT_EQ(probe_stream(file, "height"), "1080");
  EXPECT_EQ(read_avi_headers(file).strh_buffer_size, 1920u * 1080 * 3);
  EXPECT_EQ(probe_packets(file).size(), 1u);
}

TEST(LargePictures, UltraHdUncompressed) {
  ScratchDir dir;
  const std::string file = dir.file("uhd.avi");
  const auto picture = make_picture(3840, 2160, 24);
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *picture}}));
  EXPECT_EQ(probe_stream(file, "width"), "3840");
  EXPECT_TRUE(ffmpeg_rgb_frames(file) == expected_rgb(*picture));
}

}  // namespace
