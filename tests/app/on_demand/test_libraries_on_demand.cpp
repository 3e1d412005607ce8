// The program's forwarders into FFmpeg and the picture libraries, linked here as in the program:
// without those libraries, which the first call loads. The dynamic loader tells what is loaded
// (RTLD_NOLOAD) and gives the libraries' own functions to check against.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <string>

#include "app/ffmpeg_on_demand.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}
#include <jpeglib.h>
#include <libdeflate.h>
#include <webp/decode.h>

namespace {

const std::string avutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
const std::string avcodec = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
const std::string avformat = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);

// The library's handle when the process has it loaded, else null.
void* loaded(const std::string& soname) { return ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD); }

// FFmpeg's own av_log_get_level (the program has no forwarder for it).
int real_log_level() {
  void* util = loaded(avutil);
  if (!util) return -1000;
  const auto get = reinterpret_cast<int (*)()>(::dlsym(util, "av_log_get_level"));
  return get ? get() : -1000;
}

// First: libavcodec, once loaded, brings libjpeg and libwebp with it.
TEST(PictureLibrariesOnDemand, EachLoadsAtItsFirstCall) {
  ASSERT_EQ(loaded(QUENBEL_LIBJPEG_SONAME), nullptr) << "loaded before any call";
  ASSERT_EQ(loaded(QUENBEL_LIBWEBP_SONAME), nullptr) << "loaded before any call";
  ASSERT_EQ(loaded(QUENBEL_LIBDEFLATE_SONAME), nullptr) << "loaded before any call";

  // CRC-32 of "abc", as every implementation of it gives.
  EXPECT_EQ(libdeflate_crc32(0, "abc", 3), 0x352441C2u);
  EXPECT_NE(loaded(QUENBEL_LIBDEFLATE_SONAME), nullptr);
  EXPECT_EQ(loaded(QUENBEL_LIBJPEG_SONAME), nullptr) << "libdeflate brought libjpeg";

  jpeg_error_mgr errors{};
  EXPECT_EQ(jpeg_std_error(&errors), &errors);
  EXPECT_NE(errors.error_exit, nullptr);
  EXPECT_NE(loaded(QUENBEL_LIBJPEG_SONAME), nullptr);
  EXPECT_EQ(loaded(QUENBEL_LIBWEBP_SONAME), nullptr) << "libjpeg brought libwebp";

  // Four bytes are no WebP file.
  const std::uint8_t bytes[] = {'R', 'I', 'F', 'F'};
  WebPBitstreamFeatures features{};
  EXPECT_NE(WebPGetFeatures(bytes, sizeof bytes, &features), VP8_STATUS_OK);
  EXPECT_NE(loaded(QUENBEL_LIBWEBP_SONAME), nullptr);
}

// In order: the first steps happen once in a process.
TEST(FfmpegOnDemand, LoadsAtTheFirstCallAndKeepsTheLevelSetBefore) {
  ASSERT_EQ(loaded(avcodec), nullptr) << "loaded before any call";
  ASSERT_EQ(loaded(avutil), nullptr) << "loaded before any call";

  // Setting the level loads nothing; the level holds once FFmpeg is there.
  av_log_set_level(AV_LOG_QUIET);
  EXPECT_EQ(loaded(avutil), nullptr) << "av_log_set_level loaded FFmpeg";

  const AVCodec* mjpeg = avcodec_find_encoder_by_name("mjpeg");
  ASSERT_NE(mjpeg, nullptr);
  EXPECT_EQ(mjpeg->id, AV_CODEC_ID_MJPEG);
  ASSERT_NE(loaded(avcodec), nullptr) << "the first call did not load libavcodec";
  EXPECT_EQ(loaded(avformat), nullptr) << "a call into libavcodec loaded libavformat";
  EXPECT_EQ(real_log_level(), AV_LOG_QUIET);

  // After loading, a level goes straight to FFmpeg.
  av_log_set_level(AV_LOG_WARNING);
  EXPECT_EQ(real_log_level(), AV_LOG_WARNING);
  av_log_set_level(AV_LOG_QUIET);
  EXPECT_EQ(real_log_level(), AV_LOG_QUIET);

  // Values pass through both ways, structures by value among them: 3 frames at 30 a second are
  // 100 ms; 7 at 1/3 rounded up in milliseconds are 2334.
  EXPECT_EQ(av_rescale_q(3, AVRational{1, 30}, AVRational{1, 1000}), 100);
  EXPECT_EQ(av_rescale_q_rnd(7, AVRational{1, 3}, AVRational{1, 1000}, AV_ROUND_UP), 2334);
  // The forwarder gives what FFmpeg's own function gives.
  const auto real_find = reinterpret_cast<const AVCodec* (*)(const char*)>(
      ::dlsym(loaded(avcodec), "avcodec_find_encoder_by_name"));
  ASSERT_NE(real_find, nullptr);
  EXPECT_EQ(real_find("ffv1"), avcodec_find_encoder_by_name("ffv1"));
  EXPECT_EQ(avcodec_find_encoder_by_name("no-such-encoder"), nullptr);

  // libavformat comes at the first call into it.
  const AVOutputFormat* matroska = av_guess_format("matroska", nullptr, nullptr);
  ASSERT_NE(matroska, nullptr);
  EXPECT_STREQ(matroska->name, "matroska");
  EXPECT_NE(loaded(avformat), nullptr) << "a call into libavformat did not load it";

  // Loading again changes nothing.
  load_ffmpeg_codecs();
  load_ffmpeg_muxers();
  EXPECT_EQ(real_log_level(), AV_LOG_QUIET);
}

}  // namespace
