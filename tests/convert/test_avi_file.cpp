// The AVI file services on their own: argument checks, formats, positions, release order.
#include "convert/avi_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "convert/movie_writer.h"
#include "tests/convert/avi_support.h"

namespace {

using namespace avi_test;

// Builds the bytes of a bitmap header with no colour table behind it, whatever clr_used claims.
std::string format_bytes(int width, int height, int bits, std::uint32_t compression = 0, std::uint32_t clr_used = 0,
                         std::uint32_t bi_size = 40) {
  std::string b(bi_size, '\0');
  // Lowest byte first: 300 is stored as 2C 01 00 00.
  auto put32 = [&b](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  put32(0, bi_size);
  put32(4, std::uint32_t(width));
  // The cast keeps the bit pattern of a negative height: -5 is stored as FB FF FF FF.
  put32(8, std::uint32_t(height));
  b[12] = 1;
  b[14] = char(bits);
  put32(16, compression);
  put32(32, clr_used);
  return b;
}

// An open file with a stream (uncompressed unless a handler is given), released at the end.
class AviFileTest : public ::testing::Test {
 protected:
  // The ASSERT macros return from the function they stand in, which is why this one gives void.
  void open(const char* handler = nullptr, std::uint32_t rate = 30) {
    AVIFileInit();
    ASSERT_EQ(AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), 0);
    AVISTREAMINFO info;
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = rate;
    ASSERT_EQ(AVIFileCreateStream(file, &raw, &info), 0);
    if (handler) {
      const CompressOptions o = options_for(handler);
      ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &o, nullptr), 0);
    }
  }
  // Once a compressed stream exists the raw one refuses a format, so tests address whichever
  // stream is outermost.
  PAVISTREAM target() { return compressed ? compressed : raw; }
  std::int32_t close() {
    std::int32_t result = 0;
    // The list is evaluated left to right, so all three releases have run before the loop looks at
    // a result. The first negative one is kept; positive values are counts of remaining holders,
    // not errors.
    for (std::int32_t r : {AVIStreamRelease(raw), AVIStreamRelease(compressed), AVIFileRelease(file)})
      if (r < 0 && result == 0) result = r;
    // Cleared so that the close in TearDown does not release the same objects again when the test
    // has already closed them.
    raw = compressed = nullptr;
    file = nullptr;
    AVIFileExit();
    return result;
  }
  void TearDown() override { close(); }

  ScratchDir dir;
  std::string path = dir.file("layer.avi");
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr;
  PAVISTREAM compressed = nullptr;
};

TEST_F(AviFileTest, PositionsMustIncrease) {
  open("MSVC");
  const auto picture = make_picture(16, 16, 24);
  std::string format;
  bitmap_info_bytes(*picture, format);
  ASSERT_EQ(AVIStreamSetFormat(target(), 0, format.data(), std::int32_t(format.size())), 0);
  auto write = [&](std::int32_t at) {
    return AVIStreamWrite(target(), at, 1, picture->bits(), std::int32_t(picture->image_size()), AVIIF_KEYFRAME,
                          nullptr, nullptr);
  };
  // Gaps are allowed, steps back and repeats are not: 3 is accepted as the first position, then 3
  // and 2 are refused and 4 goes through.
  EXPECT_EQ(write(-1), AVIERR_BADPARAM);
  EXPECT_EQ(write(3), 0);
  EXPECT_EQ(write(3), AVIERR_BADPARAM);
  EXPECT_EQ(write(2), AVIERR_BADPARAM);
  EXPECT_EQ(write(4), 0);
  // One call takes one picture, so a count of 2 is refused even with valid data.
  EXPECT_EQ(AVIStreamWrite(target(), 5, 2, picture->bits(), std::int32_t(picture->image_size()), 0, nullptr, nullptr),
            AVIERR_BADPARAM);
  // One byte less than the format's picture size is enough for a refusal.
  EXPECT_EQ(AVIStreamWrite(target(), 5, 1, picture->bits(), std::int32_t(picture->image_size()) - 1, 0, nullptr,
                           nullptr),
            AVIERR_BADSIZE);
  EXPECT_EQ(AVIStreamWrite(target(), 5, 1, nullptr, 100000, 0, nullptr, nullptr), AVIERR_BADPARAM);
  // Set to -1 so that the checks below prove the write filled them in.
  std::int32_t samples = -1, bytes = -1;
  // Position 5 was refused three times above and is now left out; a refused write must not disturb
  // the next valid one.
  EXPECT_EQ(AVIStreamWrite(target(), 6, 1, picture->bits(), std::int32_t(picture->image_size()), 0, &samples, &bytes),
            0);
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(bytes, std::int32_t(picture->image_size()));
  EXPECT_EQ(close(), 0);
  std::vector<long> pts;
  for (const ProbePacket& p : probe_packets(path)) pts.push_back(p.pts);
  // The unwritten positions 0 to 2 and 5 do not show up here because probe_packets drops packets
  // of size 0.
  EXPECT_EQ(pts, (std::vector<long>{3, 4, 6}));
  // The length counts positions, not pictures: last position 6 plus one makes 7.
  EXPECT_EQ(read_avi_headers(path).strh_length, 7u);
}

TEST_F(AviFileTest, WriteBeforeAnyFormatIsRefused) {
  open("DIB ");
  std::uint8_t rows[64] = {};
  // File and stream are open and the position is valid; only the format is missing.
  EXPECT_EQ(AVIStreamWrite(target(), 0, 1, rows, sizeof rows, 0, nullptr, nullptr), AVIERR_BADFORMAT);
}

TEST_F(AviFileTest, FormatsTheServicesCannotTake) {
  open("DIB ");
  // The less obvious rows: INT32_MIN has no positive counterpart in 32 bits, so it cannot be
  // negated into a top-down height. The short header is cut to 39 bytes while its size field still
  // says 40. At 32767 by 32767 a row takes 98301 bytes, 98304 when padded to four, and the frame
  // 3221127168, more than a signed 32-bit size holds.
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
  // All cases go to the same stream, so a refusal must leave it able to judge the next format.
  for (const auto& c : cases)
    EXPECT_EQ(AVIStreamSetFormat(target(), 0, c.bytes.data(), std::int32_t(c.bytes.size())), AVIERR_BADFORMAT)
        << c.what;
  // A null pointer is an argument error, not a format error, even with a plausible length of 40.
  EXPECT_EQ(AVIStreamSetFormat(target(), 0, nullptr, 40), AVIERR_BADPARAM);
}

// Rows given top line first (a negative height) still come out upright.
TEST_F(AviFileTest, TopDownRowsAreStoredUpright) {
  open("DIB ");
  const auto picture = make_picture(12, 5, 24, 4);
  std::string format = format_bytes(12, -5, 24);
  ASSERT_EQ(AVIStreamSetFormat(target(), 0, format.data(), std::int32_t(format.size())), 0);
  std::vector<std::uint8_t> top_down;
  // A Dib keeps its bottom line in row 0, so the copy starts at row 4, the top line of five.
  for (int t = 0; t < 5; ++t) {
    const std::uint8_t* row = picture->row(4 - t);
    top_down.insert(top_down.end(), row, row + picture->stride());
  }
  ASSERT_EQ(AVIStreamWrite(target(), 0, 1, top_down.data(), std::int32_t(top_down.size()), 0, nullptr, nullptr), 0);
  ASSERT_EQ(close(), 0);
  EXPECT_TRUE(ffmpeg_rgb_frames(path) == expected_rgb(*picture));
}

// An 8-bit header that brings no colour table shows its indices as grey levels.
TEST_F(AviFileTest, EightBitsWithoutColourTableAreGrey) {
  open("DIB ");
  // The header claims 16 colours, but the 40 bytes end before any table.
  std::string format = format_bytes(4, 1, 8, 0, 16);
  ASSERT_EQ(AVIStreamSetFormat(target(), 0, format.data(), std::int32_t(format.size())), 0);
  const std::uint8_t row[4] = {0, 10, 200, 255};
  ASSERT_EQ(AVIStreamWrite(target(), 0, 1, row, 4, 0, nullptr, nullptr), 0);
  ASSERT_EQ(close(), 0);
  // 200 and 255 lie beyond the 16 claimed colours and must still come out as their own grey level.
  EXPECT_EQ(ffmpeg_rgb_frames(path), (std::vector<std::uint8_t>{0, 0, 0, 10, 10, 10, 200, 200, 200, 255, 255, 255}));
}

TEST_F(AviFileTest, FirstPictureAfterPositionZero) {
  open("DIB ");
  const auto picture = make_picture(8, 8, 24);
  std::string format;
  bitmap_info_bytes(*picture, format);
  ASSERT_EQ(AVIStreamSetFormat(target(), 0, format.data(), std::int32_t(format.size())), 0);
  // Nothing is written at 0 to 4, yet the picture must keep its place: the length becomes 5 + 1 =
  // 6 and the only packet with data sits at 5.
  ASSERT_EQ(AVIStreamWrite(target(), 5, 1, picture->bits(), std::int32_t(picture->image_size()), 0, nullptr, nullptr),
            0);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(read_avi_headers(path).strh_length, 6u);
  const std::vector<ProbePacket> packets = probe_packets(path);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].pts, 5);
}

TEST_F(AviFileTest, StreamWithoutPicturesIsAnEmptyMovie) {
  open("MSVC");
  const auto picture = make_picture(16, 16, 24);
  std::string format;
  bitmap_info_bytes(*picture, format);
  // The format alone has to be enough for a readable header, since no picture follows.
  ASSERT_EQ(AVIStreamSetFormat(target(), 0, format.data(), std::int32_t(format.size())), 0);
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(probe_stream(path, "codec_name"), "msvideo1");
  EXPECT_EQ(read_avi_headers(path).strh_length, 0u);
}

TEST_F(AviFileTest, StreamArgumentsChecked) {
  // Set up by hand, because open() asserts that creating the stream succeeds and this test needs
  // refusals first.
  AVIFileInit();
  ASSERT_EQ(AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), 0);
  AVISTREAMINFO info;
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 0;  // a speed above 60 would give this
  EXPECT_EQ(AVIFileCreateStream(file, &raw, &info), AVIERR_BADPARAM);
  // A refused call must leave the caller's pointer null; the same variable is used again below.
  EXPECT_EQ(raw, nullptr);
  // The rate is put right before the type is made wrong, so each refusal has a single cause.
  info.dwRate = 30;
  info.fccType = make_fourcc('a', 'u', 'd', 's');
  EXPECT_EQ(AVIFileCreateStream(file, &raw, &info), AVIERR_UNSUPPORTED);
  info.fccType = streamtypeVIDEO;
  ASSERT_EQ(AVIFileCreateStream(file, &raw, &info), 0);
  PAVISTREAM second = nullptr;
  // The same description was accepted a moment ago; it is refused now because the file already has
  // its stream.
  EXPECT_EQ(AVIFileCreateStream(file, &second, &info), AVIERR_UNSUPPORTED);
  EXPECT_EQ(AVIMakeCompressedStream(&compressed, raw, nullptr, nullptr), AVIERR_BADPARAM);
  // Stream and options are both null here, and the answer is BADHANDLE, so the stream is checked
  // before the options.
  EXPECT_EQ(AVIMakeCompressedStream(&compressed, nullptr, nullptr, nullptr), AVIERR_BADHANDLE);
  const CompressOptions o = options_for("MSVC");
  ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &o, nullptr), 0);
  // The raw stream is written through the compressed one only.
  const std::string format = format_bytes(16, 16, 24);
  EXPECT_EQ(AVIStreamSetFormat(raw, 0, format.data(), std::int32_t(format.size())), AVIERR_UNSUPPORTED);
}

TEST(AviFileOpen, ModesAndNames) {
  ScratchDir dir;
  PAVIFILE file = nullptr;
  EXPECT_EQ(AVIFileOpen(&file, dir.file("a.avi").c_str(), 0, nullptr), AVIERR_UNSUPPORTED);  // reading
  // Writing without OF_CREATE is refused too, and the next two checks make sure that neither
  // refusal left a handle or a file behind.
  EXPECT_EQ(AVIFileOpen(&file, dir.file("a.avi").c_str(), OF_WRITE, nullptr), AVIERR_UNSUPPORTED);
  EXPECT_EQ(file, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.avi")));
  EXPECT_EQ(AVIFileOpen(&file, nullptr, OF_WRITE | OF_CREATE, nullptr), AVIERR_FILEOPEN);
  EXPECT_EQ(AVIFileOpen(&file, dir.file("").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_FILEOPEN);
  EXPECT_EQ(AVIFileOpen(nullptr, dir.file("a.avi").c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_BADPARAM);
}

// Streams hold their file: released in any order, the movie is finished by the last release.
TEST(AviFileRelease, AnyOrderFinishesTheFile) {
  ScratchDir dir;
  const std::string path = dir.file("order.avi");
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, compressed = nullptr;
  ASSERT_EQ(AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), 0);
  AVISTREAMINFO info;
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 25;
  ASSERT_EQ(AVIFileCreateStream(file, &raw, &info), 0);
  const CompressOptions o = options_for("MJPG");
  ASSERT_EQ(AVIMakeCompressedStream(&compressed, raw, &o, nullptr), 0);
  const auto picture = make_picture(32, 32, 24);
  std::string format;
  bitmap_info_bytes(*picture, format);
  ASSERT_EQ(AVIStreamSetFormat(compressed, 0, format.data(), std::int32_t(format.size())), 0);
  ASSERT_EQ(AVIStreamWrite(compressed, 0, 1, picture->bits(), std::int32_t(picture->image_size()), 0, nullptr, nullptr),
            0);
  // The handles are given up in the opposite order to close(): file first, compressed stream last.
  // Each result is the number of holders left.
  EXPECT_EQ(AVIFileRelease(file), 1);  // the raw stream still holds it
  EXPECT_EQ(AVIStreamRelease(raw), 1);  // the compressed stream still holds it
  // 0 means the last holder is gone and the movie is complete, so the probes may only come after
  // this.
  EXPECT_EQ(AVIStreamRelease(compressed), 0);
  EXPECT_EQ(probe_packets(path).size(), 1u);
  // The rate is dwRate over dwScale, 25 over 1.
  EXPECT_EQ(probe_stream(path, "r_frame_rate"), "25/1");
}

}  // namespace
