// The movie writer judged by independent readers: ffprobe and ffmpeg for the stream and its
// packets, GStreamer for the decoded pictures, and the AVI header bytes themselves.
#include "convert/movie_writer.h"

#include <gtest/gtest.h>

#include "convert/avi_errors.h"
#include "tests/convert/avi_support.h"

namespace {

using namespace avi_test;

// GoogleTest builds a new fixture for each test and each parameter, so every movie gets a
// ScratchDir object of its own.
class MovieWriterTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// The parameter comes through WithParamInterface because MovieWriterTest already derives from
// Test; TestWithParam would bring in a second Test base.
class PositionsTest : public MovieWriterTest, public ::testing::WithParamInterface<const char*> {};

// Three pictures give three packets, but the frame count is 6, since positions 1, 2 and 4 count as
// well. Position 5 repeats the picture of position 3 and still gets its own packet.
TEST_P(PositionsTest, FramesAtZeroThreeFiveGiveSixFrameMovie) {
  const auto a = make_picture(64, 48, 24, 1), b = make_picture(64, 48, 24, 2);
  const std::string file = dir.file("positions.avi");
  ASSERT_TRUE(write_movie(file, options_for(GetParam()), {{0, *a}, {3, *b}, {5, *b}}));

  const std::vector<ProbePacket> packets = probe_packets(file);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].pts, 0);
  EXPECT_EQ(packets[1].pts, 3);
  EXPECT_EQ(packets[2].pts, 5);
  EXPECT_EQ(probe_stream(file, "nb_frames"), "6");
  EXPECT_EQ(probe_stream(file, "r_frame_rate"), "30/1");
  EXPECT_EQ(read_avi_headers(file).strh_length, 6u);
  EXPECT_EQ(run("mediainfo --Inform='Video;%FrameCount% %FrameRate% %Width%x%Height%' " + quoted(file)),
            "6 30.000 64x48\n");
}

// Positions must come out the same whether pictures are stored raw or go through a compressor.
INSTANTIATE_TEST_SUITE_P(Handlers, PositionsTest, ::testing::Values("DIB ", "MSVC", "MJPG", "FMP4"));

TEST_F(MovieWriterTest, PositionsWithoutPictureShowThePictureBefore) {
  const auto a = make_picture(16, 8, 24, 1), b = make_picture(16, 8, 24, 2);
  const std::string file = dir.file("held.avi");
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *a}, {3, *b}, {5, *b}}));
  const std::vector<std::uint8_t> ea = expected_rgb(*a), eb = expected_rgb(*b);
  std::vector<std::uint8_t> expected;
  // Position by position: 0 to 2 show the first picture, 3 to 5 the second.
  for (const auto* frame : {&ea, &ea, &ea, &eb, &eb, &eb}) expected.insert(expected.end(), frame->begin(), frame->end());
  const std::vector<std::uint8_t> shown = ffmpeg_rgb_movie_frames(file, 30);
  ASSERT_EQ(shown.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing the pixel bytes; the sizes are
  // checked first.
  EXPECT_TRUE(shown == expected);
}

class RateTest : public MovieWriterTest, public ::testing::WithParamInterface<int> {};

// The run passes 60 / speed: ".speed 2" gives 30, 60 / 7 gives 8.
TEST_P(RateTest, RateAndScaleInStreamHeader) {
  const auto a = make_picture(32, 32, 24);
  const std::string file = dir.file("rate.avi");
  ASSERT_TRUE(write_movie(file, options_for("MSVC"), {{0, *a}}, {.rate = GetParam()}));
  const AviHeaders h = read_avi_headers(file);
  // With a scale of 1 the rate field is the frame rate itself.
  EXPECT_EQ(h.strh_scale, 1u);
  EXPECT_EQ(h.strh_rate, std::uint32_t(GetParam()));
  EXPECT_EQ(probe_stream(file, "r_frame_rate"), std::to_string(GetParam()) + "/1");
}

// The division is a whole-number one: speed 1 gives 60, speed 4 gives 15, and speeds 31 to 60 all
// give 1, the lowest rate that opens.
INSTANTIATE_TEST_SUITE_P(Rates, RateTest, ::testing::Values(30, 8, 15, 60, 1));

class StreamHeaderTest : public MovieWriterTest, public ::testing::WithParamInterface<const char*> {};

// The buffer size is that of the uncompressed picture, 320 x 240 x 3 = 230400, for the compressors
// too, whatever size their packets have.
TEST_P(StreamHeaderTest, FrameRectangleAndBufferSizeOfFirstPicture) {
  const auto a = make_picture(320, 240, 24);
  const std::string file = dir.file("header.avi");
  ASSERT_TRUE(write_movie(file, options_for(GetParam()), {{0, *a}}));
  const AviHeaders h = read_avi_headers(file);
  ASSERT_TRUE(h.found);
  EXPECT_EQ(h.strh_type, streamtypeVIDEO);
  EXPECT_EQ(h.rc_left, 0);
  EXPECT_EQ(h.rc_top, 0);
  EXPECT_EQ(h.rc_right, 320);
  EXPECT_EQ(h.rc_bottom, 240);
  EXPECT_EQ(h.strh_buffer_size, 230400u);
  EXPECT_EQ(h.strh_quality, 0u);
  EXPECT_EQ(h.bi_width, 320);
  // Only the size is compared, so either row order passes here; the sign is checked for
  // uncompressed movies in the next test.
  EXPECT_EQ(std::abs(h.bi_height), 240);
  EXPECT_EQ(probe_stream(file, "width"), "320");
  EXPECT_EQ(probe_stream(file, "height"), "240");
}

// 320 x 240 suits all three handlers: both sides are multiples of 4, which cvid and MSVC need.
INSTANTIATE_TEST_SUITE_P(Handlers, StreamHeaderTest, ::testing::Values("DIB ", "MSVC", "cvid"));

TEST_F(MovieWriterTest, UncompressedStreamFormatIsThePicturesOwn) {
  const auto pal = make_picture(20, 10, 8, 3, 16);
  const std::string file = dir.file("format8.avi");
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *pal}}));
  const AviHeaders h = read_avi_headers(file);
  // The handler was given as "DIB ", but the stream header holds 0 for uncompressed pictures.
  EXPECT_EQ(h.strh_handler, 0u);
  EXPECT_EQ(h.bi_bit_count, 8);
  EXPECT_EQ(h.bi_height, 10);  // positive: bottom-up rows, as the picture holds them
  // Each entry takes four bytes, blue, green, red and one unused. The table may be longer than the
  // picture's 16 colours, so only a minimum is asked for.
  ASSERT_GE(h.colour_table.size(), 16u * 4);
  for (std::size_t i = 0; i < 16; ++i) {
    const RgbQuad& q = pal->colours()[i];
    EXPECT_EQ(h.colour_table[4 * i], q.rgbBlue) << i;
    EXPECT_EQ(h.colour_table[4 * i + 1], q.rgbGreen) << i;
    EXPECT_EQ(h.colour_table[4 * i + 2], q.rgbRed) << i;
  }
  EXPECT_EQ(probe_stream(file, "pix_fmt"), "pal8");
}

// A 16 x 16 picture takes 768 bytes, so a file under 100000 bytes shows that the old two million
// were dropped; writing over their start would leave the size unchanged.
TEST_F(MovieWriterTest, ExistingOutputFileIsReplaced) {
  const std::string file = dir.file("old.avi");
  {
    std::ofstream old(file, std::ios::binary);
    old << std::string(2'000'000, 'x');
  }
  const auto a = make_picture(16, 16, 24);
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *a}}));
  EXPECT_LT(std::filesystem::file_size(file), 100'000u);
  EXPECT_TRUE(read_avi_headers(file).found);
  EXPECT_EQ(probe_packets(file).size(), 1u);
}

struct RoundTripCase {
  const char* handler;
  int bits;
  int width, height;
};

class ExactRoundTripTest : public MovieWriterTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Uncompressed and lossless movies give back exactly the pictures' pixels, upright.
TEST_P(ExactRoundTripTest, FfmpegDecodesThePicturesExactly) {
  const RoundTripCase c = GetParam();
  const auto a = make_picture(c.width, c.height, c.bits, 1), b = make_picture(c.width, c.height, c.bits, 2);
  const std::string file = dir.file("exact.avi");
  ASSERT_TRUE(write_movie(file, options_for(c.handler), {{0, *a}, {1, *b}}));
  // Both pictures are compared as RGB, so the stored pixel format, palette or not, makes no
  // difference to the expected bytes.
  std::vector<std::uint8_t> expected = expected_rgb(*a);
  const std::vector<std::uint8_t> second = expected_rgb(*b);
  expected.insert(expected.end(), second.begin(), second.end());
  const std::vector<std::uint8_t> decoded = ffmpeg_rgb_frames(file);
  ASSERT_EQ(decoded.size(), expected.size());
  EXPECT_TRUE(decoded == expected);
}

// A width of 13 needs row padding at both depths: 39 bytes grow to 40 at 24 bits, 13 to 16 at 8
// bits. A mistake there would shift the rows. The lower-case "dib " must work like "DIB ", though
// "Msvc" is refused as a compressor.
INSTANTIATE_TEST_SUITE_P(Uncompressed, ExactRoundTripTest,
                         ::testing::Values(RoundTripCase{"DIB ", 24, 13, 7}, RoundTripCase{"DIB ", 8, 13, 7},
                                           RoundTripCase{"DIB ", 24, 64, 48}, RoundTripCase{"DIB ", 8, 64, 48},
                                           RoundTripCase{"dib ", 24, 16, 4}));
INSTANTIATE_TEST_SUITE_P(Lossless, ExactRoundTripTest,
                         ::testing::Values(RoundTripCase{"FFV1", 24, 13, 7}, RoundTripCase{"FFV1", 8, 32, 16},
                                           RoundTripCase{"HFYU", 24, 32, 16}, RoundTripCase{"ULRG", 24, 13, 7},
                                           RoundTripCase{"MPNG", 8, 13, 7}, RoundTripCase{"ZMBV", 24, 32, 16}));

class GStreamerRoundTripTest : public MovieWriterTest, public ::testing::WithParamInterface<int> {};

// GStreamer reads the row order and the colour table on its own: the pictures must come back
// exactly there too, across the empty chunks of a held picture.
TEST_P(GStreamerRoundTripTest, GStreamerDecodesUncompressedExactly) {
  const int bits = GetParam();
  const auto a = make_picture(24, 10, bits, 1), b = make_picture(24, 10, bits, 2);
  const std::string file = dir.file("gst.avi");
  // Positions 1 and 2 hold no picture. Just two pictures are expected back, 2 x 24 x 10 x 3 = 1440
  // bytes, so the held positions must neither add a picture nor disturb the second one.
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *a}, {3, *b}}));
  std::vector<std::uint8_t> expected = expected_rgb(*a);
  const std::vector<std::uint8_t> second = expected_rgb(*b);
  expected.insert(expected.end(), second.begin(), second.end());
  const std::vector<std::uint8_t> decoded = gstreamer_rgb_frames(file, 24);
  ASSERT_EQ(decoded.size(), expected.size());
  EXPECT_TRUE(decoded == expected);
}

// These are the two depths the writer takes; 16 and 32 bits are refused. Rows of 24 pixels need no
// padding at either depth, so padding is covered by the 13-pixel cases above.
INSTANTIATE_TEST_SUITE_P(Depths, GStreamerRoundTripTest, ::testing::Values(8, 24));

}  // namespace
