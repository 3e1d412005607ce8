/*
 * Runs one libavcodec encoder from open to finish and passes packets on to the muxers' form and
 * back. After open, each picture goes through fill, which converts its rows into the one reused
 * frame, and send, which hands that frame to the encoder and drains the packets that are ready;
 * encode does both. finish ends the stream and drains the rest, after which fill and send refuse.
 * The two free functions hand on ownership of the packet bytes instead of copying them.
 */
#include "convert/frame_encoder.h"

#include <cerrno>
#include <cstring>
#include <new>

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
  // The frame rate is the inverse of the time base: 1/15 gives 15/1.
  ctx->framerate = av_inv_q(config.time_base);
  if (setup.input_format == AV_PIX_FMT_YUVJ420P) ctx->color_range = AVCOL_RANGE_JPEG;
  // Slice threads only: frame threads would hold pictures back and delay their packets.
  ctx->thread_count = config.thread_count;
  ctx->thread_type = FF_THREAD_SLICE;
  if (config.global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Must come before avcodec_open2, which reads the settings; the returned quality is kept because
  // send stamps it on each frame.
  frame_quality_ = apply_compress_options(*config.codec, config.options, ctx);
  // An encoder refuses sizes it cannot take here (msvideo1 and cinepak want multiples of 4,
  // 4:2:0 encoders even sizes).
  int ret = avcodec_open2(ctx, setup.codec, nullptr);
  if (ret < 0) {
    // Dropping the context makes is_open false and has fill and send refuse.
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
    // EAGAIN (the encoder wants another picture) and EOF (flushed after finish) both end the loop
    // normally.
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
  // Cleared first, so a fill that fails halfway leaves nothing for send to encode.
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
  // Set before the flush, so a second finish does nothing even when this one failed.
  finished_ = true;
  const int ret = avcodec_send_frame(context_.get(), nullptr);
  if (ret < 0) return memory_or(ret, AVIERR_COMPRESSOR);
  return drain(out);
}

MoviePacket movie_packet_of(PacketPtr packet) {
  MoviePacket m;
  m.key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  m.bytes = {packet->data, std::size_t(packet->size > 0 ? packet->size : 0)};
  std::size_t palette_size = 0;
  if (const std::uint8_t* palette = av_packet_get_side_data(packet.get(), AV_PKT_DATA_PALETTE, &palette_size);
      palette && palette_size >= AVPALETTE_SIZE) {
    m.palette.resize(AVPALETTE_COUNT);
    std::memcpy(m.palette.data(), palette, AVPALETTE_SIZE);
    // Drops the alpha byte, 0xFF102030 becoming 0x102030; av_packet_of sets it again.
    for (std::uint32_t& c : m.palette) c &= 0xFFFFFF;
  }
  // m.bytes points into this packet's buffer, so the packet must live as long as any copy of the
  // owner; the last one frees it.
  m.owner = std::shared_ptr<const AVPacket>(packet.release(), [](const AVPacket* p) {
    AVPacket* owned = const_cast<AVPacket*>(p);
    av_packet_free(&owned);
  });
  return m;
}

PacketPtr av_packet_of(const MoviePacket& packet, std::int64_t position) {
  PacketPtr p(av_packet_alloc());
  if (!p) return nullptr;
  if (!packet.bytes.empty()) {
    // A copy of the owner on the heap keeps the bytes alive until libavutil drops its last
    // reference and the callback deletes it.
    auto* holder = new (std::nothrow) std::shared_ptr<const void>(packet.owner);
    if (!holder) return nullptr;
    // Read only: several packets (a picture written again) share the bytes.
    p->buf = av_buffer_create(const_cast<std::uint8_t*>(packet.bytes.data()), packet.bytes.size(),
                              [](void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(opaque); },
                              holder, AV_BUFFER_FLAG_READONLY);
    if (!p->buf) {
      // A failed av_buffer_create does not run the callback, so the holder is deleted here.
      delete holder;
      return nullptr;
    }
    p->data = p->buf->data;
    p->size = int(packet.bytes.size());
  }
  if (packet.key_frame) p->flags |= AV_PKT_FLAG_KEY;
  if (packet.palette.size() == AVPALETTE_COUNT) {
    std::uint8_t* side = av_packet_new_side_data(p.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (!side) return nullptr;
    for (std::size_t i = 0; i < AVPALETTE_COUNT; ++i) {
      const std::uint32_t c = 0xFF000000u | packet.palette[i];
      std::memcpy(side + 4 * i, &c, 4);
    }
  }
  // Packets carry no reordering: decode and display time are the same frame position.
  p->pts = p->dts = position;
  return p;
}
