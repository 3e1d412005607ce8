#include "convert/stream_setup.h"

#include <algorithm>

#include "convert/av_handles.h"
#include "convert/av_muxer.h"
#include "convert/avi_errors.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

std::int32_t set_up_stream(Muxer& muxer, Container container, const CodecInfo& codec, const CompressOptions& options,
                           const PictureFormat& f, std::uint32_t rate, std::uint32_t buffer_size,
                           StreamSetup& setup) {
  setup = StreamSetup{};
  MovieFormat& m = setup.format;
  m.width = f.width;
  m.height = f.height;
  m.rate = rate;
  m.scale = 1;
  m.suggested_buffer_size = buffer_size;
  // Only FFmpeg's muxers and the encoders take codec parameters: an uncompressed AVI, written by
  // our own muxer, goes without FFmpeg altogether (the program loads it on first use).
  AvMuxer* const av = dynamic_cast<AvMuxer*>(&muxer);
  CodecParametersPtr par;
  if (av || codec.kind != CodecKind::Uncompressed || container != Container::Avi) {
    par.reset(avcodec_parameters_alloc());
    if (!par) return AVIERR_MEMORY;
  }
  if (codec.kind == CodecKind::Uncompressed && container == Container::QuickTime) {
    // QuickTime stores uncompressed pictures as top-down RGB rows of 24 bits.
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->codec_tag = 0;  // "raw "
    par->width = f.width;
    par->height = f.height;
    par->format = AV_PIX_FMT_RGB24;
    par->bits_per_coded_sample = 24;
    setup.rgb_rows = true;
  } else if (codec.kind == CodecKind::Uncompressed) {
    // AVI: bottom-up rows as a DIB holds them, under a positive height; 8 bits with the colour
    // table in the stream format, so the first packet carries none of its own.
    m.bit_count = f.bit_count;
    m.compression = m.handler = 0;  // BI_RGB
    if (f.bit_count == 8)
      for (const std::uint32_t c : f.palette) m.palette.push_back(c & 0xFFFFFF);
  } else {
    EncoderConfig& e = setup.config;
    e.codec = &codec;
    e.options = options;
    e.width = f.width;
    e.height = f.height;
    e.time_base = AVRational{1, int(rate)};  // positions count frames
    e.global_header = av && av->wants_global_header();
    setup.run_length = codec_parallel_runs(codec, options);
    setup.join = codec_run_join(codec);
    // Encoded in runs, an instance works on one thread so that each writes the same bytes.
    e.thread_count = setup.run_length > 0 ? 1 : 0;
    const EncoderSetup how = encoder_setup(codec);
    setup.holds_back = !how.codec || (how.codec->capabilities & AV_CODEC_CAP_DELAY);
    // Opened once for what the header needs from it; the movie's encoders open their own.
    FrameEncoder encoder;
    if (const std::int32_t r = encoder.open(e)) return r;
    const AVCodecContext* ctx = encoder.context();
    const int ret = avcodec_parameters_from_context(par.get(), ctx);
    if (ret < 0) return memory_or(ret, AVIERR_INTERNAL);
    m.bit_count = ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : 24;
    m.compression = m.handler = codec.fourcc;  // AVI stores the catalogue's code
    m.extradata.assign(ctx->extradata, ctx->extradata + std::max(ctx->extradata_size, 0));
    m.bytes_per_second = std::uint32_t(std::clamp<std::int64_t>(ctx->bit_rate / 8, 0, 0xFFFFFFFF));
    setup.encodes = true;
  }
  if (av) {
    const std::int32_t r = av->set_stream(*par, setup.encodes ? codec.fourcc : 0, rate, 1);
    if (r != AVIERR_OK) return r;
  }
  return AVIERR_OK;
}
