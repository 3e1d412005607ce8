#include "convert/row_packer.h"

#include <cstring>

#include "convert/avi_errors.h"

RowPacker::RowPacker(const PictureFormat& movie, bool rgb_rows) : movie_(movie) {
  movie_.top_down = false;  // the stream stores rows bottom-up whatever order they come in
  if (!rgb_rows) {
    packer_ = std::make_unique<UncompressedPacker>(movie_);
    return;
  }
  rgb_frame_.reset(av_frame_alloc());
  if (!rgb_frame_) throw std::bad_alloc();
  rgb_frame_->width = movie_.width;
  rgb_frame_->height = movie_.height;
  rgb_frame_->format = AV_PIX_FMT_RGB24;
  if (av_frame_get_buffer(rgb_frame_.get(), 0) < 0) throw std::bad_alloc();
  rgb_rows_.resize(std::size_t(movie_.width) * 3 * std::size_t(movie_.height));
}

std::int32_t RowPacker::pack_rgb(const PictureFormat& in, const std::uint8_t* rows, MoviePacket& packet) {
  AVFrame* frame = rgb_frame_.get();
  if (!rgb_filler_.fill(in, rows, frame)) return AVIERR_BADFORMAT;
  const std::size_t row_bytes = std::size_t(movie_.width) * 3;
  for (int y = 0; y < movie_.height; ++y)
    std::memcpy(rgb_rows_.data() + row_bytes * std::size_t(y), frame->data[0] + std::ptrdiff_t(frame->linesize[0]) * y,
                row_bytes);
  packet = MoviePacket{};
  packet.bytes = rgb_rows_;
  packet.key_frame = true;
  return AVIERR_OK;
}

std::int32_t RowPacker::pack(const PictureFormat& in, const std::uint8_t* rows, MoviePacket& packet) {
  if (rgb_frame_) return pack_rgb(in, rows, packet);
  // An 8-bit picture of the movie's size keeps its own colours: its table goes out with it as
  // a palette change, instead of its colours being mapped onto the table before it.
  if (movie_.bit_count == 8 && in.bit_count == 8 && in.width == movie_.width && in.height == movie_.height &&
      in.palette != movie_.palette) {
    movie_.palette = in.palette;
    packer_ = std::make_unique<UncompressedPacker>(movie_);
    palette_sent_ = false;
  }
  const std::uint8_t* bytes = packer_->pack(in, rows);
  if (!bytes) return AVIERR_MEMORY;
  packet = MoviePacket{};
  packet.bytes = std::span<const std::uint8_t>(bytes, std::size_t(movie_.image_size));
  packet.key_frame = true;
  if (movie_.bit_count == 8 && !palette_sent_) {
    // The muxer writes a palette-change chunk before a packet whose palette differs.
    packet.palette.reserve(movie_.palette.size());
    for (const std::uint32_t c : movie_.palette) packet.palette.push_back(c & 0xFFFFFF);
    palette_sent_ = true;
  }
  return AVIERR_OK;
}
