#include "convert/frame_encoder.h"

#include <cerrno>

#include "convert/avi_errors.h"
#include "convert/codec_encoder.h"

std::int32_t FrameEncoder::open(const EncoderConfig& config) {
  const EncoderSetup setup = encoder_setup(*config.codec);
  if (!setup.codec) return AVIERR_NOCOMPRESSOR;
  if (config.width % setup.size_multiple != 0 || config.height % setup.size_multiple != 0) return AVIERR_BADFORMAT;
  context_.reset(avcodec_alloc_context3(setup.codec));
  frame_.reset(av_frame_alloc());
  if (!context_ || !frame_) return AVIERR_MEMORY;
  AVCodecContext* ctx = context_.get();
  ctx->width = config.width;
  ctx->height = config.height;
  ctx->pix_fmt = setup.input_format;
  ctx->time_base = config.time_base;
  ctx->framerate = av_inv_q(config.time_base);
  if (setup.input_format == AV_PIX_FMT_YUVJ420P) ctx->color_range = AVCOL_RANGE_JPEG;
  // Slice threads only: frame threads would hold pictures back and delay their packets.
  ctx->thread_count = config.thread_count;
  ctx->thread_type = FF_THREAD_SLICE;
  if (config.global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  frame_quality_ = apply_compress_options(*config.codec, config.options, ctx);
  // An encoder refuses sizes it cannot take here (msvideo1 and cinepak want multiples of 4,
  // 4:2:0 encoders even sizes).
  int ret = avcodec_open2(ctx, setup.codec, nullptr);
  if (ret < 0) {
    context_.reset();
    return memory_or(ret, AVIERR_BADFORMAT);
  }
  frame_->width = ctx->width;
  frame_->height = ctx->height;
  frame_->format = ctx->pix_fmt;
  ret = av_frame_get_buffer(frame_.get(), 0);
  if (ret < 0) return AVIERR_MEMORY;
  return AVIERR_OK;
}

std::int32_t FrameEncoder::drain(std::vector<PacketPtr>& out) {
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return AVIERR_MEMORY;
    const int ret = avcodec_receive_packet(context_.get(), packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return AVIERR_OK;
    if (ret < 0) return memory_or(ret, AVIERR_COMPRESSOR);
    out.push_back(std::move(packet));
  }
}

std::int32_t FrameEncoder::encode(const PictureFormat& in, const std::uint8_t* rows, std::int64_t position,
                                  std::vector<PacketPtr>& out, bool rows_have_tail) {
  const std::int32_t r = fill(in, rows, rows_have_tail);
  return r != AVIERR_OK ? r : send(position, out);
}

std::int32_t FrameEncoder::fill(const PictureFormat& in, const std::uint8_t* rows, bool rows_have_tail) {
  filled_ = false;
  if (!context_ || finished_) return AVIERR_BADHANDLE;
  AVFrame* f = frame_.get();
  // The encoder may still hold the last picture's buffer; then the frame gets a new one.
  if (av_frame_make_writable(f) < 0) return AVIERR_MEMORY;
  if (!filler_.fill(in, rows, f, rows_have_tail)) return AVIERR_BADFORMAT;
  filled_ = true;
  return AVIERR_OK;
}

std::int32_t FrameEncoder::send(std::int64_t position, std::vector<PacketPtr>& out) {
  if (!context_ || finished_ || !filled_) return AVIERR_BADHANDLE;
  filled_ = false;  // each fill is encoded once
  AVFrame* f = frame_.get();
  f->pts = position;
  f->quality = frame_quality_;
  f->pict_type = AV_PICTURE_TYPE_NONE;
  const int ret = avcodec_send_frame(context_.get(), f);
  if (ret < 0) return memory_or(ret, AVIERR_COMPRESSOR);
  return drain(out);
}

std::int32_t FrameEncoder::finish(std::vector<PacketPtr>& out) {
  if (!context_ || finished_) return AVIERR_OK;
  finished_ = true;
  const int ret = avcodec_send_frame(context_.get(), nullptr);
  if (ret < 0) return memory_or(ret, AVIERR_COMPRESSOR);
  return drain(out);
}
