#pragma once
// Turning a written picture into the movie's own size and pixel format: the uncompressed rows
// the stream stores, or the frame an encoder is fed.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/picture_format.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

struct SwsContextFree {
  void operator()(SwsContext* c) const;
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;

// Uncompressed movies store the first picture's format: 24-bit rows, or 8-bit rows with its
// colour table; rows bottom-up, each padded to 4 bytes.
class UncompressedPacker {
 public:
  explicit UncompressedPacker(const PictureFormat& movie) : movie_(movie) {}

  // The movie's bytes (movie.image_size of them) for a picture `in` whose rows are at `rows`:
  // `rows` itself when the picture already is in the movie's format, else a buffer of the packer
  // that stays valid until the next call. Null when memory runs out.
  const std::uint8_t* pack(const PictureFormat& in, const std::uint8_t* rows);

 private:
  std::uint8_t* movie_buffer();
  const std::uint8_t* scale_to_bgr24(const PictureFormat& in, const std::uint8_t* rows);
  void map_to_palette(const std::uint8_t* bgr24, std::int64_t bgr_stride);
  std::uint8_t nearest_index(std::uint32_t rgb);

  PictureFormat movie_;
  std::vector<std::uint8_t> buffer_;     // movie-format rows
  std::vector<std::uint8_t> bgr_;        // a picture scaled to the movie's size, 24 bits
  std::vector<std::uint8_t> padded_;     // a picture's rows with slack, for libswscale
  SwsContextPtr sws_;
  // 8-bit movies: source palette -> movie index, kept for the palette it was made for.
  std::array<std::uint32_t, 256> remap_palette_{};
  std::array<std::uint8_t, 256> remap_{};
  bool remap_valid_ = false;
  // 8-bit movies: nearest movie index for every 15-bit colour, -1 until first needed.
  std::vector<std::int16_t> nearest555_;
};

// Fills an encoder's frame (its size and pixel format already set, buffers allocated) from a
// picture of any supported format and size: top line first, as encoders expect.
class FrameFiller {
 public:
  // False when libswscale cannot make the conversion. `rows_have_tail`: readable bytes follow
  // the rows (a Dib's tail), so they need not be copied first.
  bool fill(const PictureFormat& in, const std::uint8_t* rows, AVFrame* frame, bool rows_have_tail = false);

 private:
  SwsContextPtr sws_;
  std::vector<std::uint8_t> padded_;  // the picture's rows with slack, for libswscale
};
