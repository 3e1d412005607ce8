// The codec catalogue: codes to encoders, the settings each honours, what this build offers.
#include "convert/codec_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "convert/avi_errors.h"
#include "convert/codec_encoder.h"
#include "convert/movie_writer.h"
#include "tests/convert/avi_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using namespace avi_test;

std::uint32_t code(const char* s) { return make_fourcc(s[0], s[1], s[2], s[3]); }

TEST(CodecCatalogue, CodesAndTheirUsualSpellings) {
  const struct {
    const char* typed;
    const char* found;  // null: unknown
  } cases[] = {
      {"MSVC", "MSVC"}, {"msvc", "MSVC"}, {"CRAM", "CRAM"}, {"cram", "CRAM"}, {"cvid", "cvid"}, {"CVID", "cvid"},
      {"MJPG", "MJPG"}, {"mjpg", "MJPG"}, {"DIB ", "DIB "}, {"dib ", "DIB "}, {"HFYU", "HFYU"}, {"FFV1", "FFV1"},
      {"ffv1", "FFV1"}, {"ULRG", "ULRG"}, {"FMP4", "FMP4"}, {"XVID", "XVID"}, {"xvid", "XVID"}, {"DX50", "DX50"},
      {"H264", "H264"}, {"x264", "H264"}, {"MPNG", "MPNG"}, {"ZMBV", "ZMBV"},
      // Four-character codes otherwise compare exactly.
      {"Msvc", nullptr}, {"MSVc", nullptr}, {"DIB\0", nullptr}, {"IV50", nullptr}, {"    ", nullptr},
  };
  for (const auto& c : cases) {
    const CodecInfo* info = find_codec(code(c.typed));
    if (!c.found) {
      EXPECT_EQ(info, nullptr) << c.typed;
      continue;
    }
    ASSERT_NE(info, nullptr) << c.typed;
    EXPECT_STREQ(info->code, c.found);
    EXPECT_EQ(info->fourcc, code(c.found));
  }
  const CodecInfo* zero = find_codec(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->kind, CodecKind::Uncompressed);
}

TEST(CodecCatalogue, QualityToQuantiser) {
  const struct {
    std::uint32_t quality;
    int qscale;
  } cases[] = {{0, 31}, {10000, 2}, {9655, 3}, {6500, 12}, {5000, 16}, {345, 30}, {20000, 2}};
  for (const auto& c : cases) EXPECT_EQ(quality_to_qscale(c.quality), c.qscale) << c.quality;
  EXPECT_DOUBLE_EQ(quality_to_crf(10000), 0.0);
  EXPECT_DOUBLE_EQ(quality_to_crf(0), 51.0);
  EXPECT_DOUBLE_EQ(quality_to_crf(5000), 25.5);
}

// The settings end up on the encoder as its own options.
TEST(CodecCatalogue, OptionsMapOntoTheEncoder) {
  struct Case {
    const char* handler;
    std::uint32_t flags, every, quality, bytes;
    int gop, keyint_min, frame_quality;
    std::int64_t bit_rate;
    bool qscale;
  };
  const int lambda3 = 3 * FF_QP2LAMBDA, lambda12 = 12 * FF_QP2LAMBDA;
  const Case cases[] = {
      // Flags 0: key frames and data rate are not in force, quality is.
      {"FMP4", 0, 7, 9655, 50000, 12, 25, lambda3, 200000, true},
      {"FMP4", AVICOMPRESSF_KEYFRAMES, 7, 6500, 0, 7, 25, lambda12, 200000, true},
      // A data rate in force replaces the quality.
      {"FMP4", AVICOMPRESSF_DATARATE, 7, 6500, 50000, 12, 25, 0, 400000, false},
      {"FMP4", 0, 7, 0xFFFFFFFF, 0, 12, 25, 0, 200000, false},
      {"MJPG", 0, 7, 9655, 0, 12, 25, lambda3, 200000, true},
      {"MSVC", AVICOMPRESSF_KEYFRAMES, 7, 6500, 0, 12, 6, 0, 200000, false},
      {"MSVC", AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_DATARATE, 1, 6500, 9000, 12, 0, 0, 200000, false},
      {"ZMBV", AVICOMPRESSF_KEYFRAMES, 9, 6500, 0, 12, 9, 0, 200000, false},
      {"cvid", AVICOMPRESSF_KEYFRAMES, 5, 6500, 0, 5, 25, lambda12, 200000, false},
      // N = 0 leaves the encoder's own interval (a gop of 0 would mean intra-only).
      {"FMP4", AVICOMPRESSF_KEYFRAMES, 0, 6500, 0, 12, 25, lambda12, 200000, true},
  };
  for (const Case& c : cases) {
    const CodecInfo* info = find_codec(code(c.handler));
    ASSERT_NE(info, nullptr);
    const EncoderSetup setup = encoder_setup(*info);
    ASSERT_NE(setup.codec, nullptr) << c.handler;
    AVCodecContext* ctx = avcodec_alloc_context3(setup.codec);
    ASSERT_NE(ctx, nullptr);
    CompressOptions o = options_for(c.handler);
    o.dwFlags = c.flags;
    o.dwKeyFrameEvery = c.every;
    o.dwQuality = c.quality;
    o.dwBytesPerSecond = c.bytes;
    const int frame_quality = apply_compress_options(*info, o, ctx);
    const std::string where = std::string(c.handler) + " flags " + std::to_string(c.flags);
    EXPECT_EQ(ctx->max_b_frames, 0) << where;
    EXPECT_EQ(ctx->gop_size, c.gop) << where;
    EXPECT_EQ(ctx->keyint_min, c.keyint_min) << where;
    EXPECT_EQ(frame_quality, c.frame_quality) << where;
    EXPECT_EQ(ctx->bit_rate, c.bit_rate) << where;
    EXPECT_EQ((ctx->flags & AV_CODEC_FLAG_QSCALE) != 0, c.qscale) << where;
    if (c.qscale) {
      EXPECT_EQ(ctx->global_quality, c.frame_quality) << where;
    }
    avcodec_free_context(&ctx);
  }
}

TEST(CodecCatalogue, ChoicesListEveryCodeOnceWithTheDefaultFirst) {
  const std::vector<CodecChoice> choices = codec_choices();
  ASSERT_FALSE(choices.empty());
  EXPECT_STREQ(choices.front().info->code, "MSVC");
  std::set<std::uint32_t> seen;
  for (const CodecChoice& c : choices) {
    EXPECT_TRUE(seen.insert(c.info->fourcc).second) << c.info->code;
    EXPECT_EQ(find_codec(c.info->fourcc), c.info);
    EXPECT_EQ(c.can_encode, codec_can_encode(*c.info));
  }
  for (const char* required : {"MSVC", "CRAM", "cvid", "MJPG", "DIB ", "HFYU", "FFV1", "ULRG", "FMP4", "XVID", "DX50",
                               "H264", "MPNG", "ZMBV"})
    EXPECT_TRUE(seen.count(code(required))) << required;
}

// Our AVI muxer stores any code it is given; FFmpeg (ffprobe, players on it) reads a code back
// through libavformat's tag table, which must give the encoder's own codec, and libavformat's AVI
// writer must take that codec too, so that the code is one FFmpeg knows for it.
TEST(CodecCatalogue, FfmpegReadsEveryEncoderCodeAsItsEncodersCodec) {
  const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
  ASSERT_NE(avi, nullptr);
  int encoders = 0;
  for (const CodecChoice& c : codec_choices()) {
    if (c.info->kind != CodecKind::Encoder) continue;
    ++encoders;
    const AVCodec* encoder = avcodec_find_encoder_by_name(c.info->encoder);
    ASSERT_NE(encoder, nullptr) << c.info->code;
    EXPECT_EQ(avformat_query_codec(avi, encoder->id, FF_COMPLIANCE_NORMAL), 1) << c.info->code;
    EXPECT_EQ(av_codec_get_id(avi->codec_tag, c.info->fourcc), encoder->id) << c.info->code;
  }
  EXPECT_EQ(encoders, 13);
}

TEST(CodecCatalogue, ListingNamesEveryCodeAndWhatItHonours) {
  std::ostringstream out;
  print_codec_catalogue(out);
  const std::string text = out.str();
  for (const CodecChoice& c : codec_choices()) {
    const std::string code_text = std::string("\"") + c.info->code + "\"";
    const std::size_t at = text.find(code_text);
    ASSERT_NE(at, std::string::npos) << c.info->code;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(c.info->name), std::string::npos) << line;
    EXPECT_NE(line.find(c.can_encode ? " yes " : " no "), std::string::npos) << line;
  }
  // msvideo1 has no quality setting and says so.
  const std::size_t msvc = text.find("\"MSVC\"");
  EXPECT_NE(text.substr(msvc, text.find('\n', msvc) - msvc).find("ignored"), std::string::npos);
}

// The size rule the catalogue states is the one the encoders apply: a size off it is refused,
// one on it is taken.
TEST(CodecCatalogue, SizeMultiplesAreTheEncodersOwn) {
  ScratchDir dir;
  for (const CodecChoice& c : codec_choices()) {
    if (!c.can_encode) continue;
    const int m = codec_size_multiple(*c.info);
    for (const int width : {8 * m, 8 * m + 1}) {
      const bool taken = width % m == 0;
      const auto picture = make_picture(width, 8 * m, 24);
      MovieWriter writer;
      EXPECT_EQ(writer.OpenMovie(dir.file("size.avi"), options_for(c.info->code), *picture, 30), taken ? 1 : 0)
          << c.info->code << " " << width;
      if (!taken) {
        EXPECT_EQ(writer.error().code, AVIERR_BADFORMAT) << c.info->code;
      }
    }
  }
  EXPECT_EQ(codec_size_multiple(*find_codec(code("MSVC"))), 4);
  EXPECT_EQ(codec_size_multiple(*find_codec(code("H264"))), 2);
}

TEST(CodecCatalogue, FourccText) {
  EXPECT_EQ(fourcc_text(code("MSVC")), "MSVC");
  EXPECT_EQ(fourcc_text(code("DIB ")), "DIB ");
  EXPECT_EQ(fourcc_text(0), "0");
  EXPECT_EQ(fourcc_text(0x00434241), "ABC\\x00");
}

// Every code this build can encode gives a movie that ffprobe reads as that codec, with the
// code in the stream header.
TEST(CodecCatalogue, EveryEncodableCodeWritesAReadableMovie) {
  const std::map<std::string, std::string> decoder_names = {
      {"MSVC", "msvideo1"}, {"CRAM", "msvideo1"}, {"cvid", "cinepak"}, {"MJPG", "mjpeg"}, {"DIB ", "rawvideo"},
      {"HFYU", "huffyuv"},  {"FFV1", "ffv1"},     {"ULRG", "utvideo"}, {"FMP4", "mpeg4"}, {"XVID", "mpeg4"},
      {"DX50", "mpeg4"},    {"H264", "h264"},     {"MPNG", "png"},     {"ZMBV", "zmbv"}};
  ScratchDir dir;
  const auto picture = make_picture(64, 48, 24);
  for (const CodecChoice& c : codec_choices()) {
    if (!c.can_encode) continue;
    const std::string file = dir.file(std::string("codec-") + std::to_string(c.info->fourcc) + ".avi");
    ASSERT_TRUE(write_movie(file, options_for(c.info->code), {{0, *picture}, {2, *picture}})) << c.info->code;
    EXPECT_EQ(probe_stream(file, "codec_name"), decoder_names.at(c.info->code)) << c.info->code;
    // Uncompressed rows are BI_RGB: code 0.
    const std::uint32_t stored = c.info->kind == CodecKind::Uncompressed ? 0 : c.info->fourcc;
    EXPECT_EQ(read_avi_headers(file).strh_handler, stored) << c.info->code;
    EXPECT_EQ(probe_packets(file).size(), 2u) << c.info->code;
  }
}

// Quality counts: lower settings give smaller Motion JPEG frames.
TEST(CodecCatalogue, MotionJpegQualityChangesTheFrameSize) {
  ScratchDir dir;
  const auto picture = make_picture(64, 48, 24);
  std::vector<long> sizes;
  for (std::uint32_t quality : {10000u, 6500u, 0u}) {
    CompressOptions o = options_for("MJPG");
    o.dwQuality = quality;
    const std::string file = dir.file("q" + std::to_string(quality) + ".avi");
    ASSERT_TRUE(write_movie(file, o, {{0, *picture}}));
    const std::vector<ProbePacket> packets = probe_packets(file);
    ASSERT_EQ(packets.size(), 1u);
    sizes.push_back(packets[0].size);
  }
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[2]);
}

// A data rate in force reaches the file's main header (its bytes per second).
TEST(CodecCatalogue, DataRateWithItsFlag) {
  ScratchDir dir;
  const auto picture = make_picture(64, 48, 24);
  for (const std::uint32_t flags : {AVICOMPRESSF_DATARATE, 0u}) {
    CompressOptions o = options_for("FMP4");
    o.dwBytesPerSecond = 40000;
    o.dwFlags = flags;
    const std::string file = dir.file("rate" + std::to_string(flags) + ".avi");
    ASSERT_TRUE(write_movie(file, o, {{0, *picture}}));
    if (flags)
      EXPECT_EQ(read_avi_headers(file).avih_max_bytes_per_sec, 40000u);
    else
      EXPECT_NE(read_avi_headers(file).avih_max_bytes_per_sec, 40000u);
  }
}

}  // namespace
