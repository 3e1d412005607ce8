// A movie too large for its format is refused before its file is made, with the counts in the
// message; what fits, or what another container or a compressor holds, is let through.
#include "convert/movie_size_check.h"

#include <gtest/gtest.h>

#include "chart/timechart.h"
#include "convert/avi_errors.h"
#include "convert/avi_muxer.h"
#include "convert/conversion_run.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

CompressOptions with_handler(const char* code) {
  CompressOptions o = uncompressed_options();
  o.fccHandler = make_fourcc(code[0], code[1], code[2], code[3]);
  return o;
}

constexpr std::uint64_t tebibyte = std::uint64_t(1) << 40;

TEST(MovieSizeCheck, BytesCountChunksAndIndexEntries) {
  // A picture: its rows, padded to even, its chunk header, its index entry; a held frame the two.
  EXPECT_EQ(uncompressed_avi_bytes(1, 1, 100), 116u);
  EXPECT_EQ(uncompressed_avi_bytes(1, 1, 101), 118u);
  EXPECT_EQ(uncompressed_avi_bytes(2, 10, 100), 2u * 116 + 8u * 16);
  EXPECT_EQ(uncompressed_avi_bytes(UINT64_MAX / 2, UINT64_MAX, 1 << 20), UINT64_MAX);  // saturates
  // Every RIFF (a gigabyte, 1024 of them) full but for the room of two chunks.
  EXPECT_EQ(std::uint64_t(AviMuxer::capacity_bytes({})), tebibyte);
  EXPECT_EQ(uncompressed_avi_capacity(24883200), 1024 * ((std::uint64_t(1) << 30) - 2 * 24883264 - 65536));
  EXPECT_LT(uncompressed_avi_capacity(100), tebibyte);
  EXPECT_GT(uncompressed_avi_capacity(100), tebibyte - 1024 * 70000);
  // RIFFs that close at 4194304 frames may hold no more than their empty chunks and index entries.
  EXPECT_EQ(uncompressed_avi_capacity(100, std::uint64_t(1) << 31),
            512 * (uncompressed_avi_capacity(100) / 1024) + 512 * (std::uint64_t(1) << 26));
  // 16384 x 16384 at 24 bits: one picture a RIFF, with room for held frames after each.
  const std::uint64_t largest = 16384u * 16384u * 3u;
  EXPECT_EQ(uncompressed_avi_capacity(largest, 6), 511 * (largest + 16));
  EXPECT_GT(uncompressed_avi_capacity(largest, 6), uncompressed_avi_bytes(6, 6, largest));
}

struct SizeCase {
  const char* name;
  const char* output;
  const char* handler;
  int width, height, bits;
  std::uint64_t pictures, frames;
  bool refused;
};

class MovieSizeCases : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MovieSizeCases, RefusedOnlyWhenTheFramesCannotFit) {
  const SizeCase& c = GetParam();
  const auto picture = Dib::create(c.width, c.height, c.bits, c.bits == 8 ? std::vector<RgbQuad>(256) : std::vector<RgbQuad>{});
  const std::string message = movie_size_refusal(c.output, with_handler(c.handler), *picture, c.pictures, c.frames);
  EXPECT_EQ(!message.empty(), c.refused) << message;
  if (c.refused) {
    EXPECT_NE(message.find(std::to_string(c.pictures)), std::string::npos) << message;
    const std::uint64_t stored = std::uint64_t(c.bits == 8 ? c.width : c.width * 3) * std::uint64_t(c.height);
    EXPECT_NE(message.find(std::to_string(uncompressed_avi_capacity(stored, c.frames))), std::string::npos) << message;
  }
}

// 4K rows of 24 bits are 24883200 bytes: 42136 of them surely fit, 42137 not.
INSTANTIATE_TEST_SUITE_P(
    Cases, MovieSizeCases,
    ::testing::Values(SizeCase{"fits", "a.avi", "DIB ", 3840, 2160, 24, 42136, 42136, false},
                      SizeCase{"one_too_many", "a.avi", "DIB ", 3840, 2160, 24, 42137, 42137, true},
                      SizeCase{"eight_bits_fit", "a.avi", "DIB ", 3840, 2160, 8, 126000, 126000, false},
                      SizeCase{"held_frames_fit", "a.avi", "DIB ", 64, 48, 24, 1, std::uint64_t(1) << 31, false},
                      SizeCase{"small_pictures", "a.avi", "DIB ", 64, 48, 24, 1073676289, 1073676289, true},
                      SizeCase{"compressed", "a.avi", "MJPG", 3840, 2160, 24, 100000, 100000, false},
                      SizeCase{"quicktime", "a.mov", "DIB ", 3840, 2160, 24, 100000, 100000, false},
                      SizeCase{"handler_zero", "a.AVI", "\0\0\0\0", 3840, 2160, 24, 100000, 100000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run refuses the chart before it makes the movie's file.
TEST(MovieSizeCheck, RunRefusesBeforeTheFileIsMade) {
  ScratchDir dir;
  ASSERT_TRUE(write_picture(dir / "f001.bmp", 64, 48, 10, 20, 30));
  const std::string chart_path =
      write_file(dir / "many.tch", ".timechart\n.rep 32767\n.rep 32767\nf001\n.endrep\n.endrep\n.endchart\n");
  Timechart chart;
  ASSERT_EQ(LoadTimechart(chart, chart_path), 1);
  RecordingFrontend frontend;
  ConversionRun run(chart, "BMP", frontend);
  const std::string movie = dir / "many.avi";
  EXPECT_EQ(run.ConvertTimechart(movie, uncompressed_options(), false, false), 0);
  EXPECT_EQ(run.status().LastAviError, AVIERR_BADSIZE);
  EXPECT_FALSE(std::filesystem::exists(movie));
  // The refusal alone, without a "conversion failed" after it.
  ASSERT_EQ(frontend.messages.size(), 1u);
  EXPECT_NE(frontend.messages[0].find("1073676289"), std::string::npos) << frontend.messages[0];
}

}  // namespace
