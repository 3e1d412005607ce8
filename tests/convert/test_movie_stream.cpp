// The movie's stream on its own: positions, the formats a picture may come in, row order, a
// movie without pictures, closing.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/avi_errors.h"
#include "convert/movie_writer.h"
#include "convert/picture_format.h"
#include "convert/row_packer.h"
#include "tests/convert/avi_support.h"

namespace {

using namespace avi_test;

// Lays out a bitmap header by hand, so that a case can hold values no real picture would have.
// Fields sit at the BITMAPINFOHEADER offsets, and the defaults describe a plain uncompressed
// picture of 40 header bytes without a colour count.
std::string format_bytes(int width, int height, int bits, std::uint32_t compression = 0, std::uint32_t clr_used = 0,
                         std::uint32_t bi_size = 40) {
  std::string b(bi_size, '\0');
  // Lowest byte first, as the header stores its numbers: 300 becomes 2C 01 00 00.
  auto put32 = [&b](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  put32(0, bi_size);
  put32(4, std::uint32_t(width));
  // The cast keeps the sign bits: -5 is stored as FB FF FF FF, which reads back as a negative
  // height, meaning top line first.
  put32(8, std::uint32_t(height));
  b[12] = 1;
  b[14] = char(bits);
  put32(16, compression);
  put32(32, clr_used);
  return b;
}

// Passes the real byte count along, so a header cut short can be told from a whole one.
bool parses(const std::string& bytes, PictureFormat& format) {
  return parse_bitmap_format(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), format);
}

// A movie written through the writer, closed at the end.
class MovieStreamTest : public ::testing::Test {
 protected:
  // Success is 1 here, but 0 for WriteMovieFrame and CloseMovie. The ASSERT leaves only this
  // helper: after a failed open the calling test still runs on.
  void open(const char* handler, const Dib& first, int rate = 30) {
    ASSERT_EQ(writer.OpenMovie(path, options_for(handler), first, rate), 1) << writer.error().step;
  }

  // Members are destroyed in reverse order, so the writer ends, finishing a movie still open,
  // before the directory object does.
  ScratchDir dir;
  std::string path = dir.file("layer.avi");
  MovieWriter writer;
};

// A position must be at least 0 and beyond the last one accepted. Gaps are allowed, and a refused
// call leaves the movie usable: after 3, both 3 and 2 are turned down, yet 4 and 6 go in.
TEST_F(MovieStreamTest, PositionsMustIncrease) {
  const auto picture = make_picture(16, 16, 24);
  open("MSVC", *picture);
  EXPECT_EQ(writer.WriteMovieFrame(-1, *picture), AVIERR_BADPARAM);
  EXPECT_EQ(writer.WriteMovieFrame(3, *picture), 0);
  EXPECT_EQ(writer.WriteMovieFrame(3, *picture), AVIERR_BADPARAM);
  EXPECT_EQ(writer.WriteMovieFrame(2, *picture), AVIERR_BADPARAM);
  EXPECT_EQ(writer.WriteMovieFrame(4, *picture), 0);
  EXPECT_EQ(writer.WriteMovieFrame(6, *picture), 0);
  // Refused calls are no failure of the movie.
  EXPECT_FALSE(writer.error().failed());
  EXPECT_EQ(writer.CloseMovie(), 0);
  std::vector<long> pts;
  for (const ProbePacket& p : probe_packets(path)) pts.push_back(p.pts);
  EXPECT_EQ(pts, (std::vector<long>{3, 4, 6}));
  // The length is the last position plus one, 6 + 1, and not the three pictures written.
  EXPECT_EQ(read_avi_headers(path).strh_length, 7u);
}

// Most rows spoil one value of a format that would otherwise pass. 300 colours exceed the 256 that
// 8 bits can index, and INT32_MIN has no positive counterpart in 32 bits. At 32767 x 32767 a row
// takes 98304 bytes, so a picture would need 3221127168, above the 2147483647 of a signed 32-bit
// size.
TEST(PictureFormat, FormatsTheWriterCannotTake) {
  const struct {
    std::string bytes;
    const char* what;
  } cases[] = {
      {format_bytes(16, 16, 16), "16 bits"},
      {format_bytes(16, 16, 32), "32 bits"},
      {format_bytes(16, 16, 8, 1), "run-length compressed"},
      {format_bytes(0, 16, 24), "no width"},
      {format_bytes(16, 0, 24), "no height"},
      {format_bytes(-16, 16, 24), "negative width"},
      {format_bytes(40000, 16, 24), "too wide"},
      {format_bytes(16, std::int32_t(0x80000000u), 24), "height INT32_MIN"},
      {format_bytes(16, 16, 8, 0, 300), "300 colours"},
      {format_bytes(16, 16, 24).substr(0, 39), "short header"},
      {format_bytes(16, 16, 24, 0, 0, 12), "12-byte header"},
      {format_bytes(32767, 32767, 24), "beyond 2 GB a frame"},
  };
  for (const auto& c : cases) {
    PictureFormat f;
    EXPECT_FALSE(parses(c.bytes, f)) << c.what;
  }
  PictureFormat f;
  // The size given is a valid one, so the refusal must come from the null pointer.
  EXPECT_FALSE(parse_bitmap_format(nullptr, 40, f));
  // And the ones it takes, as a check that the table above can pass.
  EXPECT_TRUE(parses(format_bytes(16, 16, 24), f));
  // Eight bits with a colour count of 0 and no table behind the header is accepted too.
  EXPECT_TRUE(parses(format_bytes(16, -16, 8), f));
  EXPECT_TRUE(f.top_down);
}

// Rows given top line first (a negative height) are stored bottom-up, as the movie's header says.
TEST(RowPacker, TopDownRowsAreStoredUpright) {
  // A row is 12 x 3 = 36 bytes, already a multiple of 4, so the five rows make 180 bytes.
  const auto picture = make_picture(12, 5, 24, 4);
  PictureFormat top_down, movie;
  ASSERT_TRUE(parses(format_bytes(12, -5, 24), top_down));
  ASSERT_TRUE(parses(format_bytes(12, 5, 24), movie));
  std::vector<std::uint8_t> rows;
  for (int t = 0; t < 5; ++t) {
    // Row 0 of the picture is its bottom line, so counting down from 4 lays the rows out top line
    // first. The packer has to turn them round again to match the picture's own bytes below.
    const std::uint8_t* row = picture->row(4 - t);
    rows.insert(rows.end(), row, row + picture->stride());
  }
  RowPacker packer(movie, false);
  MoviePacket packet;
  ASSERT_EQ(packer.pack(top_down, rows.data(), packet), 0);
  ASSERT_EQ(packet.bytes.size(), picture->image_size());
  EXPECT_EQ(std::memcmp(packet.bytes.data(), picture->bits(), packet.bytes.size()), 0);
  EXPECT_TRUE(packet.key_frame);
}

// An 8-bit picture that brings no colour table shows its indices as grey levels.
TEST_F(MovieStreamTest, EightBitsWithoutColourTableAreGrey) {
  // Four pixels of one byte fill the row exactly, so no padding enters the comparison.
  const auto picture = Dib::create(4, 1, 8);
  ASSERT_TRUE(picture);
  ASSERT_TRUE(picture->colours().empty());
  const std::uint8_t row[4] = {0, 10, 200, 255};
  std::memcpy(picture->row(0), row, 4);
  open("DIB ", *picture);
  ASSERT_EQ(writer.WriteMovieFrame(0, *picture), 0);
  ASSERT_EQ(writer.CloseMovie(), 0);
  EXPECT_EQ(ffmpeg_rgb_frames(path), (std::vector<std::uint8_t>{0, 0, 0, 10, 10, 10, 200, 200, 200, 255, 255, 255}));
}

// Nothing is written for positions 0 to 4, yet they count: the length is 6 while the only packet
// keeps position 5.
TEST_F(MovieStreamTest, FirstPictureAfterPositionZero) {
  const auto picture = make_picture(8, 8, 24);
  open("DIB ", *picture);
  ASSERT_EQ(writer.WriteMovieFrame(5, *picture), 0);
  ASSERT_EQ(writer.CloseMovie(), 0);
  EXPECT_EQ(read_avi_headers(path).strh_length, 6u);
  const std::vector<ProbePacket> packets = probe_packets(path);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].pts, 5);
}

// Opening alone settles the codec and the headers, so closing at once still leaves a file that a
// reader can identify, with length 0.
TEST_F(MovieStreamTest, MovieWithoutPicturesIsAnEmptyMovie) {
  const auto picture = make_picture(16, 16, 24);
  open("MSVC", *picture);
  ASSERT_EQ(writer.CloseMovie(), 0);
  EXPECT_EQ(probe_stream(path, "codec_name"), "msvideo1");
  EXPECT_EQ(read_avi_headers(path).strh_length, 0u);
}

// The writer going away finishes the movie on disk, as CloseMovie does.
TEST(MovieWriterEnd, DestroyingTheWriterFinishesTheFile) {
  ScratchDir dir;
  const std::string path = dir.file("order.avi");
  const auto picture = make_picture(32, 32, 24);
  {
    // The inner scope ends the writer before the file is probed; no CloseMovie is called.
    MovieWriter writer;
    ASSERT_EQ(writer.OpenMovie(path, options_for("MJPG"), *picture, 25), 1);
    ASSERT_EQ(writer.WriteMovieFrame(0, *picture), 0);
  }
  EXPECT_EQ(probe_packets(path).size(), 1u);
  EXPECT_EQ(probe_stream(path, "r_frame_rate"), "25/1");
}

}  // namespace
