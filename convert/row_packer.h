#pragma once
// Uncompressed movies: each picture's rows as the one packet the muxer stores for its frame,
// converted to the movie's format where the picture has another size, depth or colour table.
// One of convert/'s FFmpeg files.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/av_handles.h"
#include "convert/movie_packet.h"
#include "convert/picture_convert.h"
#include "convert/picture_format.h"

class RowPacker {
 public:
  // `movie` the stream's own format (rows bottom-up); `rgb_rows`: QuickTime's top-down RGB rows
  // of 24 bits instead.
  RowPacker(const PictureFormat& movie, bool rgb_rows);

  // The packet for a picture `in` whose rows are at `rows`: it lends them, or a buffer of the
  // packer's that stays valid until the next call, so the muxer must write it before that.
  // AVIERR_MEMORY, or AVIERR_BADFORMAT for a conversion libswscale cannot make.
  std::int32_t pack(const PictureFormat& in, const std::uint8_t* rows, MoviePacket& packet);

 private:
  std::int32_t pack_rgb(const PictureFormat& in, const std::uint8_t* rows, MoviePacket& packet);

  PictureFormat movie_;
  std::unique_ptr<UncompressedPacker> packer_;
  bool palette_sent_ = true;  // the stream format holds the first picture's colours
  FramePtr rgb_frame_;
  FrameFiller rgb_filler_;
  std::vector<std::uint8_t> rgb_rows_;
};
