#pragma once
// Matroska, MP4 and QuickTime movies through libavformat's muxers, behind the writer's Muxer
// shape. Each frame is one packet lasting until the next frame's position (or the movie's end):
// a packet with no bytes only makes the movie last up to its position, and may come before an
// encoder's delayed packets for earlier positions. One of convert/'s FFmpeg
// files: the codec's parameters come as libavcodec gives them.
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "convert/codec_catalogue.h"
#include "convert/muxer.h"

class AvMuxer final : public Muxer {
 public:
  // Creates `path` or empties it for `container` (not AVI). Null with errno set when it cannot.
  static std::unique_ptr<AvMuxer> create(const std::string& path, Container container);
  ~AvMuxer() override;
  AvMuxer(const AvMuxer&) = delete;
  AvMuxer& operator=(const AvMuxer&) = delete;

  // Whether encoders must put their set-up bytes in the stream's parameters, not in key frames.
  bool wants_global_header() const;
  // The stream, before open: its codec as `parameters` describe it (`fourcc` the catalogue's code,
  // stored where the container's table gives it that codec), counted in `scale` / `rate` seconds.
  // AVIERR_BADFORMAT when the muxer refuses them.
  std::int32_t set_stream(const AVCodecParameters& parameters, std::uint32_t fourcc, std::uint32_t rate,
                          std::uint32_t scale);

  // Writes the header (after set_stream; the format gives the writing application).
  std::int32_t open(const MovieFormat& format) override;
  std::int32_t write(std::int64_t position, const MoviePacket& packet) override;
  std::int32_t finish() override;
  int error_number() const override;

  struct Impl;

 private:
  explicit AvMuxer(std::unique_ptr<Impl> impl);
  std::int32_t write_error() const;
  std::unique_ptr<Impl> impl_;
};
