#pragma once
// One configured libavcodec encoder with its own pixel conversion: pictures in, packets out.
// The stream setup opens one to learn what the header needs; the movie's encoders, serial or
// parallel, each use their own, set up the same way, so that any of them writes the same bytes.
#include <cstdint>
#include <vector>

#include "convert/av_handles.h"
#include "convert/picture_convert.h"
#include "convert/picture_format.h"
#include "convert/codec_catalogue.h"
#include "convert/compress_options.h"
#include "convert/movie_packet.h"

struct EncoderConfig {
  const CodecInfo* codec = nullptr;
  CompressOptions options;
  int width = 0;
  int height = 0;
  AVRational time_base{1, 1};  // packet and frame timestamps count frame positions
  bool global_header = false;
  // 0: libavcodec's slice threads, as many as there are cores (the bytes of some encoders then
  // depend on the core count); 1: one thread, the same bytes on every machine.
  int thread_count = 0;
};

class FrameEncoder {
 public:
  // AVIERR_NOCOMPRESSOR, AVIERR_BADFORMAT (a size or format the encoder refuses), AVIERR_MEMORY.
  std::int32_t open(const EncoderConfig& config);
  bool is_open() const { return bool(context_); }
  AVCodecContext* context() { return context_.get(); }

  // Converts the picture (rows at `rows` in format `in`) and encodes it as the frame at
  // `position`; the packets it gives (none, one or more) are appended to `out`. `rows_have_tail`
  // as FrameFiller::fill takes it.
  std::int32_t encode(const PictureFormat& in, const std::uint8_t* rows, std::int64_t position,
                      std::vector<PacketPtr>& out, bool rows_have_tail = false);
  // encode in two steps, so that the picture can go once its rows are in the frame, before the
  // encoder works on it: fill converts, send encodes what fill put in.
  std::int32_t fill(const PictureFormat& in, const std::uint8_t* rows, bool rows_have_tail = false);
  std::int32_t send(std::int64_t position, std::vector<PacketPtr>& out);
  // Ends the stream: the packets the encoder still holds.
  std::int32_t finish(std::vector<PacketPtr>& out);

 private:
  std::int32_t drain(std::vector<PacketPtr>& out);

  CodecContextPtr context_;
  FramePtr frame_;
  FrameFiller filler_;
  int frame_quality_ = 0;
  bool finished_ = false;
  bool filled_ = false;  // the frame holds a picture fill converted, not sent yet
};

// An encoder's packet as the muxers take it: its buffer is kept by the MoviePacket's owner, not
// copied. May throw std::bad_alloc.
MoviePacket movie_packet_of(PacketPtr packet);
// A MoviePacket for a libavformat muxer at frame `position` (pts and dts): the packet refers to
// the same bytes and keeps their owner alive. Null when memory runs out.
PacketPtr av_packet_of(const MoviePacket& packet, std::int64_t position);
