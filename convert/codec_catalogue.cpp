#include "convert/codec_catalogue.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <ostream>

#include "convert/av_handles.h"
#include "convert/codec_encoder.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

// How an encoder takes dwQuality.
enum class QualityControl {
  None,         // lossless, or an encoder with a fixed quality (msvideo1)
  QScale,       // mpegvideo family and mjpeg: a fixed quantiser, as ffmpeg's -q:v
  FrameLambda,  // cinepak: the rate-distortion lambda of every frame
  Crf,          // libx264: constant rate factor
};

// How an encoder takes dwKeyFrameEvery = N.
enum class KeyFrameControl {
  None,               // every frame is a key frame anyway
  GopSize,            // gop_size = N
  KeyintMin,          // keyint_min = N: zmbv counts frames since the last key frame
  KeyintMinMinusOne,  // keyint_min = N - 1: msvideo1 makes a key frame once N - 1 deltas followed one
};

// Whether separate encoder instances can share a movie's pictures (see codec_parallel_runs).
enum class Runs {
  Serial,      // state carried from frame to frame that a new instance lacks
  Intra,       // every frame stands alone, unless a data rate puts rate control in force
  KeyFrames,   // a new instance at a key frame writes what one instance writes
  KeyCounter,  // the same, where key frames come from a frame counter alone (msvideo1)
  // A random generator and the strip count go on across key frames (cinepak), so the movie's
  // one instance starts afresh at every forced key frame too: the bytes no longer depend on
  // where the movie was cut into runs.
  Restart,
};

// Containers besides AVI (which takes every row), as bits.
constexpr unsigned in_mkv = 1, in_mp4 = 2, in_mov = 4;

struct CatalogueRow {
  CodecInfo info;
  unsigned containers;  // in_mkv | in_mp4 | in_mov
  std::array<const char*, 3> aliases;  // other spellings accepted for the code
  AVPixelFormat input_format;
  int size_multiple;  // width and height must be multiples of this
  QualityControl quality;
  KeyFrameControl key_frames;
  Runs runs;
};

constexpr std::uint32_t fourcc_of(const char* s) { return make_fourcc(s[0], s[1], s[2], s[3]); }

struct RowFields {
  const char* code;
  const char* name;
  const char* encoder;  // null: uncompressed
  AVPixelFormat input_format;
  QualityControl quality;
  KeyFrameControl key_frames;
  bool data_rate;
  std::array<const char*, 3> aliases;
  int size_multiple = 1;
  Runs runs = Runs::Serial;
  unsigned containers = 0;
};

constexpr CatalogueRow make_row(const RowFields& s) {
  return CatalogueRow{
      CodecInfo{fourcc_of(s.code), s.code, s.name, s.encoder ? CodecKind::Encoder : CodecKind::Uncompressed,
                s.encoder, s.quality != QualityControl::None, s.key_frames != KeyFrameControl::None, s.data_rate},
      s.containers, s.aliases, s.input_format, s.size_multiple, s.quality, s.key_frames, s.runs};
}

using Q = QualityControl;
using K = KeyFrameControl;
using R = Runs;

// The dialog lists the rows in this order; the default code comes first. The code written to
// the file is the row's own, so "xvid" typed by a user is stored as "XVID".
const CatalogueRow catalogue[] = {
    make_row({"MSVC", "Microsoft Video 1", "msvideo1", AV_PIX_FMT_RGB555LE, Q::None, K::KeyintMinMinusOne, false, {"msvc"}, 4, R::KeyCounter}),
    make_row({"CRAM", "Microsoft Video 1 (CRAM code)", "msvideo1", AV_PIX_FMT_RGB555LE, Q::None, K::KeyintMinMinusOne, false, {"cram"}, 4, R::KeyCounter}),
    make_row({"DIB ", "Uncompressed (the first picture's 8 or 24 bits)", nullptr, AV_PIX_FMT_NONE, Q::None, K::None, false, {"dib "}, 1, R::Intra, in_mov}),
    make_row({"cvid", "Cinepak", "cinepak", AV_PIX_FMT_RGB24, Q::FrameLambda, K::GopSize, false, {"CVID"}, 4, R::Restart, in_mov}),
    make_row({"MJPG", "Motion JPEG", "mjpeg", AV_PIX_FMT_YUVJ420P, Q::QScale, K::None, true, {"mjpg"}, 1, R::Intra, in_mkv | in_mp4 | in_mov}),
    make_row({"FMP4", "MPEG-4 Part 2", "mpeg4", AV_PIX_FMT_YUV420P, Q::QScale, K::GopSize, true, {"fmp4"}, 1, R::Serial, in_mkv | in_mp4 | in_mov}),
    make_row({"XVID", "MPEG-4 Part 2 (Xvid code)", "mpeg4", AV_PIX_FMT_YUV420P, Q::QScale, K::GopSize, true, {"xvid"}, 1, R::Serial, in_mkv | in_mp4 | in_mov}),
    make_row({"DX50", "MPEG-4 Part 2 (DivX 5 code)", "mpeg4", AV_PIX_FMT_YUV420P, Q::QScale, K::GopSize, true, {"dx50"}, 1, R::Serial, in_mkv | in_mp4 | in_mov}),
    make_row({"H264", "H.264 (x264)", "libx264", AV_PIX_FMT_YUV420P, Q::Crf, K::GopSize, true, {"h264", "X264", "x264"}, 2, R::Serial, in_mkv | in_mp4 | in_mov}),
    make_row({"HFYU", "HuffYUV (lossless)", "huffyuv", AV_PIX_FMT_RGB24, Q::None, K::None, false, {"hfyu"}, 1, R::Intra}),
    make_row({"FFV1", "FFV1 (lossless)", "ffv1", AV_PIX_FMT_0RGB32, Q::None, K::GopSize, false, {"ffv1"}, 1, R::KeyFrames, in_mkv | in_mov}),
    make_row({"ULRG", "Ut Video RGB (lossless)", "utvideo", AV_PIX_FMT_GBRP, Q::None, K::None, false, {"ulrg"}, 1, R::Intra, in_mkv | in_mov}),
    make_row({"MPNG", "PNG (lossless)", "png", AV_PIX_FMT_RGB24, Q::None, K::None, false, {"mpng"}, 1, R::Intra, in_mkv | in_mp4 | in_mov}),
    make_row({"ZMBV", "Zip Motion Blocks Video (lossless)", "zmbv", AV_PIX_FMT_BGR0, Q::None, K::KeyintMin, false, {"zmbv"}, 1, R::KeyFrames}),
};

const CatalogueRow* row_of(const CodecInfo& codec) {
  for (const CatalogueRow& row : catalogue)
    if (&row.info == &codec) return &row;
  return nullptr;
}

constexpr std::uint32_t no_quality = 0xFFFFFFFFu;

int clamp_to_int(std::uint32_t n) { return n > std::uint32_t(INT_MAX) ? INT_MAX : int(n); }

}  // namespace

const CodecInfo* find_codec(std::uint32_t fcc_handler) {
  if (fcc_handler == 0) fcc_handler = fourcc_of("DIB ");
  for (const CatalogueRow& row : catalogue) {
    if (row.info.fourcc == fcc_handler) return &row.info;
    for (const char* alias : row.aliases)
      if (alias && fourcc_of(alias) == fcc_handler) return &row.info;
  }
  return nullptr;
}

bool codec_can_encode(const CodecInfo& codec) {
  // Our own AVI muxer stores any code; that FFmpeg reads each row's code back as its encoder's
  // codec is the catalogue's to keep (its test asks libavformat), so that a run writing an AVI
  // needs no libavformat.
  return codec.kind == CodecKind::Uncompressed || encoder_setup(codec).codec != nullptr;
}

int codec_size_multiple(const CodecInfo& codec) {
  const CatalogueRow* row = row_of(codec);
  return row ? row->size_multiple : 1;
}

std::vector<CodecChoice> codec_choices() {
  std::vector<CodecChoice> choices;
  for (const CatalogueRow& row : catalogue) choices.push_back({&row.info, codec_can_encode(row.info)});
  return choices;
}

std::string fourcc_text(std::uint32_t fourcc) {
  if (fourcc == 0) return "0";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (fourcc >> (8 * i)) & 0xFF;
    if (c >= 0x20 && c < 0x7F) {
      text += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

Container container_for_name(std::string_view output_name) {
  const std::size_t slash = output_name.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? output_name : output_name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return Container::Avi;
  const std::string extension = ascii_lowered(name.substr(dot + 1));
  if (extension == "mkv") return Container::Matroska;
  if (extension == "mp4") return Container::Mp4;
  if (extension == "mov") return Container::QuickTime;
  return Container::Avi;
}

const char* container_label(Container container) {
  switch (container) {
    case Container::Avi:
      return "AVI (.avi)";
    case Container::Matroska:
      return "Matroska (.mkv)";
    case Container::Mp4:
      return "MP4 (.mp4)";
    case Container::QuickTime:
      return "QuickTime (.mov)";
  }
  return "AVI (.avi)";
}

bool container_holds(Container container, const CodecInfo& codec) {
  const CatalogueRow* row = row_of(codec);
  if (!row) return false;
  switch (container) {
    case Container::Avi:
      return true;
    case Container::Matroska:
      return (row->containers & in_mkv) != 0;
    case Container::Mp4:
      return (row->containers & in_mp4) != 0;
    case Container::QuickTime:
      return (row->containers & in_mov) != 0;
  }
  return false;
}

namespace {

// An existing output that is a pipe or a socket: writing there cannot go back.
bool output_cannot_seek(std::string_view output_name) {
  const auto existing = find_existing_file(std::string(output_name));
  struct stat info {};
  if (!existing || ::stat(existing->c_str(), &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

}  // namespace

std::string container_refusal(std::string_view output_name, std::uint32_t fcc_handler) {
  const Container container = container_for_name(output_name);
  // AVI writes its sizes and index into the header at the end, MP4 and QuickTime their index
  // (moov): to a pipe they would give a movie no player opens. Matroska streams.
  if (container != Container::Matroska && output_cannot_seek(output_name))
    return std::string(output_name) + " is a pipe, and a movie in " + container_label(container) +
           " must go back to finish its header: write it to a file, or write a Matroska (.mkv) movie to the pipe";
  const CodecInfo* codec = find_codec(fcc_handler);
  if (!codec || container_holds(container, *codec)) return {};
  std::string held;
  for (const CatalogueRow& row : catalogue)
    if (container_holds(container, row.info) && codec_can_encode(row.info))
      held += std::string(held.empty() ? "" : ", ") + row.info.code;
  return std::string("a movie in ") + container_label(container) + " cannot hold " + codec->name + " (\"" +
         codec->code + "\"): choose one of " + held + " with --codec=CODE, or write an .avi movie";
}

void print_codec_catalogue(std::ostream& out) {
  out << "Code    Encoder   Can encode  Quality  Key frames  Data rate  Containers       Name\n";
  for (const CatalogueRow& row : catalogue) {
    const CodecInfo& c = row.info;
    char sizes[40] = "";
    if (codec_size_multiple(c) > 1)
      std::snprintf(sizes, sizeof sizes, ", sizes in multiples of %d", codec_size_multiple(c));
    std::string containers;
    for (const Container container : {Container::Avi, Container::Matroska, Container::Mp4, Container::QuickTime}) {
      if (!container_holds(container, c)) continue;
      static constexpr const char* extensions[] = {"avi", "mkv", "mp4", "mov"};
      containers += std::string(containers.empty() ? "" : ",") + extensions[int(container)];
    }
    char line[240];
    std::snprintf(line, sizeof line, "\"%s\"  %-9s %-11s %-8s %-11s %-10s %-16s %s%s\n", c.code,
                  c.encoder ? c.encoder : "(stored)", codec_can_encode(c) ? "yes" : "no",
                  c.honours_quality ? "yes" : "ignored", c.honours_key_frames ? "yes" : "all key",
                  c.honours_data_rate ? "yes" : "ignored", containers.c_str(), c.name, sizes);
    out << line;
  }
  out << "Handler 0 also means uncompressed. Quality (0-10000) always counts; 4294967295 (-1) keeps\n"
         "the encoder's default. Key frames every N count with flag 4 (AVICOMPRESSF_KEYFRAMES), the data\n"
         "rate with flag 2 (AVICOMPRESSF_DATARATE); a data rate in force replaces the quality.\n"
         "The movie's container comes from its name: .mkv Matroska, .mp4 MP4, .mov QuickTime, else AVI.\n";
}

EncoderSetup encoder_setup(const CodecInfo& codec) {
  EncoderSetup setup;
  const CatalogueRow* row = row_of(codec);
  if (!row || codec.kind != CodecKind::Encoder) return setup;
  setup.codec = avcodec_find_encoder_by_name(codec.encoder);
  setup.input_format = row->input_format;
  setup.size_multiple = codec_size_multiple(codec);
  return setup;
}

int quality_to_qscale(std::uint32_t quality) {
  const std::uint32_t q = std::min<std::uint32_t>(quality, 10000);
  return 31 - int((29 * q + 5000) / 10000);
}

double quality_to_crf(std::uint32_t quality) {
  const std::uint32_t q = std::min<std::uint32_t>(quality, 10000);
  return 51.0 * double(10000 - q) / 10000.0;
}

int apply_compress_options(const CodecInfo& codec, const CompressOptions& options, AVCodecContext* ctx) {
  const CatalogueRow* row = row_of(codec);
  if (!row) return 0;
  // One picture in gives its packet at once, in order: no frame reordering.
  ctx->max_b_frames = 0;

  const bool data_rate = codec.honours_data_rate && (options.dwFlags & AVICOMPRESSF_DATARATE) &&
                         options.dwBytesPerSecond > 0;
  const bool quality = options.dwQuality != no_quality;
  int frame_quality = 0;
  if (data_rate) ctx->bit_rate = std::int64_t(options.dwBytesPerSecond) * 8;

  switch (row->quality) {
    case QualityControl::None:
      break;
    case QualityControl::QScale:
      if (quality && !data_rate) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * quality_to_qscale(options.dwQuality);
        frame_quality = ctx->global_quality;
      }
      break;
    case QualityControl::FrameLambda:
      if (quality) frame_quality = FF_QP2LAMBDA * quality_to_qscale(options.dwQuality);
      break;
    case QualityControl::Crf:
      if (quality && !data_rate && ctx->priv_data)
        av_opt_set_double(ctx->priv_data, "crf", quality_to_crf(options.dwQuality), 0);
      break;
  }

  // Every N frames; N = 0 leaves the encoder's own choice (0 would mean intra-only to some).
  const std::uint32_t every = options.dwKeyFrameEvery;
  if ((options.dwFlags & AVICOMPRESSF_KEYFRAMES) && every > 0) {
    switch (row->key_frames) {
      case KeyFrameControl::None:
        break;
      case KeyFrameControl::GopSize:
        ctx->gop_size = clamp_to_int(every);
        break;
      case KeyFrameControl::KeyintMin:
        ctx->keyint_min = clamp_to_int(every);
        break;
      case KeyFrameControl::KeyintMinMinusOne:
        ctx->keyint_min = clamp_to_int(every - 1);
        break;
    }
  }
  return frame_quality;
}

int codec_parallel_runs(const CodecInfo& codec, const CompressOptions& options) {
  const CatalogueRow* row = row_of(codec);
  if (!row) return 0;
  const bool data_rate = codec.honours_data_rate && (options.dwFlags & AVICOMPRESSF_DATARATE) &&
                         options.dwBytesPerSecond > 0;
  switch (row->runs) {
    case Runs::Serial:
      return 0;
    case Runs::Intra:
      return data_rate ? 0 : 1;
    case Runs::KeyFrames:
    case Runs::KeyCounter:
    case Runs::Restart:
      break;
  }
  // The key-frame settings the encoder gets, defaults included, as apply_compress_options sets them.
  const EncoderSetup setup = encoder_setup(codec);
  if (!setup.codec || data_rate) return 0;
  const CodecContextPtr ctx(avcodec_alloc_context3(setup.codec));
  if (!ctx) return 0;
  apply_compress_options(codec, options, ctx.get());
  std::int64_t period = 0;
  switch (row->key_frames) {
    case KeyFrameControl::KeyintMinMinusOne:  // a key frame, then keyint_min deltas
      period = std::int64_t(ctx->keyint_min) + 1;
      break;
    case KeyFrameControl::KeyintMin:  // a key frame every keyint_min frames; 0 never again
      period = ctx->keyint_min;
      break;
    case KeyFrameControl::GopSize:  // a key frame every gop_size frames; 0 every frame
      period = ctx->gop_size == 0 ? 1 : ctx->gop_size;
      break;
    case KeyFrameControl::None:
      period = 0;
      break;
  }
  // A run as long as a whole movie gains nothing; such settings stay with one instance.
  return period >= 1 && period <= 100000 ? int(period) : 0;
}

RunJoin codec_run_join(const CodecInfo& codec) {
  const CatalogueRow* row = row_of(codec);
  if (row && row->runs == Runs::KeyCounter) return RunJoin::KeyFlags;
  if (row && row->runs == Runs::Restart) return RunJoin::Restart;
  return RunJoin::Check;
}
