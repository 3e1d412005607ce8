// FFmpeg, loaded the first time the program calls it. Its libraries bring some 130 others with
// them (every codec's own; network and encryption for libavformat), and mapping and relocating
// them costs about 30 ms, ten times what the rest of the program's start takes: --version,
// --help, --list and an uncompressed AVI (written by our own muxer) need none of FFmpeg, and a
// compressed AVI needs no libavformat, so they no longer pay for it.
//
// The program is linked against this file instead of the FFmpeg libraries: every FFmpeg function
// the program calls is defined here under its own name, with the declaration of FFmpeg's header
// (so a mismatch does not compile), and forwards to the real one (app/library_on_demand.h).
// The libraries' tests and tools link FFmpeg itself and never see this file. A function used
// without its forwarder here would bring FFmpeg back as a link dependency; the test of the
// program's loading (tests/app/test_libraries_on_demand.sh) checks that none is.
//
// The forwarders are hidden: exported from the program (which exports its symbols for the window
// module), they would stand in for FFmpeg's own functions when one FFmpeg library calls another.
#include "app/ffmpeg_on_demand.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "app/library_on_demand.h"

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The sonames of the libraries the program was compiled against, as the linker would have
// recorded them.
std::string soname(const char* name, int major) { return "lib" + std::string(name) + ".so." + std::to_string(major); }

std::mutex load_lock;
bool loaded = false;             // the codecs' libraries are there (load_lock)
bool log_level_pending = false;  // a level set before they were (load_lock)
int pending_log_level = 0;

void* open_library(const char* name, int major) { return open_library_or_exit(soname(name, major), "FFmpeg"); }

// libavutil, libavcodec and libswscale, loaded together: every road into FFmpeg soon needs
// more than one of them.
struct Codecs {
  void* util;
  void* codec;
  void* scale;
};

const Codecs& codecs() {
  static const Codecs libs = [] {
    const Codecs l{open_library("avutil", LIBAVUTIL_VERSION_MAJOR), open_library("avcodec", LIBAVCODEC_VERSION_MAJOR),
                   open_library("swscale", LIBSWSCALE_VERSION_MAJOR)};
    const std::lock_guard<std::mutex> hold(load_lock);
    if (log_level_pending) {
      using SetLevel = void (*)(int);
      reinterpret_cast<SetLevel>(::dlsym(l.util, "av_log_set_level"))(pending_log_level);
    }
    loaded = true;
    return l;
  }();
  return libs;
}

// libavformat on its own: only FFmpeg's muxers (Matroska, MP4, QuickTime) need it, and it
// brings some 40 libraries more than the codecs (network, encryption), as long to load again.
void* format_library() {
  static void* const handle = [] {
    codecs();
    return open_library("avformat", LIBAVFORMAT_VERSION_MAJOR);
  }();
  return handle;
}

void* util_library() { return codecs().util; }
void* codec_library() { return codecs().codec; }
void* scale_library() { return codecs().scale; }

}  // namespace

void load_ffmpeg_codecs() { codecs(); }
void load_ffmpeg_muxers() { format_library(); }

#define QUENBEL_REAL(library, name) real_function<&::name, &library##_library>(#name, "FFmpeg")

extern "C" {

// libavutil

// Quieting FFmpeg needs no FFmpeg yet: the level is kept and set when the libraries are loaded.
void av_log_set_level(int level) {
  {
    const std::lock_guard<std::mutex> hold(load_lock);
    if (!loaded) {
      log_level_pending = true;
      pending_log_level = level;
      return;
    }
  }
  QUENBEL_REAL(util, av_log_set_level)(level);
}

AVBufferRef* av_buffer_create(uint8_t* data, size_t size, void (*free)(void* opaque, uint8_t* data), void* opaque,
                              int flags) {
  return QUENBEL_REAL(util, av_buffer_create)(data, size, free, opaque, flags);
}
int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags) {
  return QUENBEL_REAL(util, av_dict_set)(pm, key, value, flags);
}
AVFrame* av_frame_alloc(void) { return QUENBEL_REAL(util, av_frame_alloc)(); }
void av_frame_free(AVFrame** frame) { QUENBEL_REAL(util, av_frame_free)(frame); }
int av_frame_get_buffer(AVFrame* frame, int align) { return QUENBEL_REAL(util, av_frame_get_buffer)(frame, align); }
int av_frame_make_writable(AVFrame* frame) { return QUENBEL_REAL(util, av_frame_make_writable)(frame); }
void av_free(void* ptr) { QUENBEL_REAL(util, av_free)(ptr); }
void av_freep(void* ptr) { QUENBEL_REAL(util, av_freep)(ptr); }
const char* av_get_pix_fmt_name(enum AVPixelFormat pix_fmt) { return QUENBEL_REAL(util, av_get_pix_fmt_name)(pix_fmt); }
int av_image_get_buffer_size(enum AVPixelFormat pix_fmt, int width, int height, int align) {
  return QUENBEL_REAL(util, av_image_get_buffer_size)(pix_fmt, width, height, align);
}
void* av_malloc(size_t size) { return QUENBEL_REAL(util, av_malloc)(size); }
int av_opt_set_double(void* obj, const char* name, double val, int search_flags) {
  return QUENBEL_REAL(util, av_opt_set_double)(obj, name, val, search_flags);
}
const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat pix_fmt) {
  return QUENBEL_REAL(util, av_pix_fmt_desc_get)(pix_fmt);
}
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) { return QUENBEL_REAL(util, av_rescale_q)(a, bq, cq); }
int64_t av_rescale_q_rnd(int64_t a, AVRational bq, AVRational cq, enum AVRounding rnd) {
  return QUENBEL_REAL(util, av_rescale_q_rnd)(a, bq, cq, rnd);
}
int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  return QUENBEL_REAL(util, av_strerror)(errnum, errbuf, errbuf_size);
}

// libavcodec

AVPacket* av_packet_alloc(void) { return QUENBEL_REAL(codec, av_packet_alloc)(); }
void av_packet_free(AVPacket** pkt) { QUENBEL_REAL(codec, av_packet_free)(pkt); }
uint8_t* av_packet_get_side_data(const AVPacket* pkt, enum AVPacketSideDataType type, size_t* size) {
  return QUENBEL_REAL(codec, av_packet_get_side_data)(pkt, type, size);
}
uint8_t* av_packet_new_side_data(AVPacket* pkt, enum AVPacketSideDataType type, size_t size) {
  return QUENBEL_REAL(codec, av_packet_new_side_data)(pkt, type, size);
}
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) { return QUENBEL_REAL(codec, avcodec_alloc_context3)(codec); }
int avcodec_default_get_buffer2(AVCodecContext* s, AVFrame* frame, int flags) {
  return QUENBEL_REAL(codec, avcodec_default_get_buffer2)(s, frame, flags);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id) { return QUENBEL_REAL(codec, avcodec_find_decoder)(id); }
const AVCodec* avcodec_find_encoder_by_name(const char* name) {
  return QUENBEL_REAL(codec, avcodec_find_encoder_by_name)(name);
}
void avcodec_free_context(AVCodecContext** avctx) { QUENBEL_REAL(codec, avcodec_free_context)(avctx); }
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  return QUENBEL_REAL(codec, avcodec_open2)(avctx, codec, options);
}
AVCodecParameters* avcodec_parameters_alloc(void) { return QUENBEL_REAL(codec, avcodec_parameters_alloc)(); }
int avcodec_parameters_copy(AVCodecParameters* dst, const AVCodecParameters* src) {
  return QUENBEL_REAL(codec, avcodec_parameters_copy)(dst, src);
}
void avcodec_parameters_free(AVCodecParameters** par) { QUENBEL_REAL(codec, avcodec_parameters_free)(par); }
int avcodec_parameters_from_context(AVCodecParameters* par, const AVCodecContext* codec) {
  return QUENBEL_REAL(codec, avcodec_parameters_from_context)(par, codec);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  return QUENBEL_REAL(codec, avcodec_receive_frame)(avctx, frame);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
  return QUENBEL_REAL(codec, avcodec_receive_packet)(avctx, avpkt);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
  return QUENBEL_REAL(codec, avcodec_send_frame)(avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  return QUENBEL_REAL(codec, avcodec_send_packet)(avctx, avpkt);
}

// libavformat

enum AVCodecID av_codec_get_id(const struct AVCodecTag* const* tags, unsigned int tag) {
  return QUENBEL_REAL(format, av_codec_get_id)(tags, tag);
}
const AVOutputFormat* av_guess_format(const char* short_name, const char* filename, const char* mime_type) {
  return QUENBEL_REAL(format, av_guess_format)(short_name, filename, mime_type);
}
int av_write_frame(AVFormatContext* s, AVPacket* pkt) { return QUENBEL_REAL(format, av_write_frame)(s, pkt); }
int av_write_trailer(AVFormatContext* s) { return QUENBEL_REAL(format, av_write_trailer)(s); }
int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name,
                                   const char* filename) {
  return QUENBEL_REAL(format, avformat_alloc_output_context2)(ctx, oformat, format_name, filename);
}
void avformat_free_context(AVFormatContext* s) { QUENBEL_REAL(format, avformat_free_context)(s); }
int avformat_init_output(AVFormatContext* s, AVDictionary** options) {
  return QUENBEL_REAL(format, avformat_init_output)(s, options);
}
AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c) { return QUENBEL_REAL(format, avformat_new_stream)(s, c); }
int avformat_query_codec(const AVOutputFormat* ofmt, enum AVCodecID codec_id, int std_compliance) {
  return QUENBEL_REAL(format, avformat_query_codec)(ofmt, codec_id, std_compliance);
}
int avformat_write_header(AVFormatContext* s, AVDictionary** options) {
  return QUENBEL_REAL(format, avformat_write_header)(s, options);
}
AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
  return QUENBEL_REAL(format, avio_alloc_context)(buffer, buffer_size, write_flag, opaque, read_packet, write_packet,
                                                  seek);
}
void avio_context_free(AVIOContext** s) { QUENBEL_REAL(format, avio_context_free)(s); }
void avio_flush(AVIOContext* s) { QUENBEL_REAL(format, avio_flush)(s); }

// libswscale

void sws_freeContext(struct SwsContext* swsContext) { QUENBEL_REAL(scale, sws_freeContext)(swsContext); }
struct SwsContext* sws_getCachedContext(struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat,
                                        int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,
                                        SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param) {
  return QUENBEL_REAL(scale, sws_getCachedContext)(context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags,
                                                   srcFilter, dstFilter, param);
}
const int* sws_getCoefficients(int colorspace) { return QUENBEL_REAL(scale, sws_getCoefficients)(colorspace); }
struct SwsContext* sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                                  const double* param) {
  return QUENBEL_REAL(scale, sws_getContext)(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter,
                                             param);
}
int sws_scale(struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY, int srcSliceH,
              uint8_t* const dst[], const int dstStride[]) {
  return QUENBEL_REAL(scale, sws_scale)(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}
int sws_setColorspaceDetails(struct SwsContext* c, const int inv_table[4], int srcRange, const int table[4], int dstRange,
                             int brightness, int contrast, int saturation) {
  return QUENBEL_REAL(scale, sws_setColorspaceDetails)(c, inv_table, srcRange, table, dstRange, brightness, contrast,
                                                       saturation);
}

}  // extern "C"
#pragma GCC visibility pop
