#pragma once
// A device-independent bitmap: information header, optional colour table, bottom-up pixel rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct BitmapInfoHeader {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;  // positive: the first row in memory is the bottom line
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 24;
  std::uint32_t biCompression = 0;  // BI_RGB
  std::uint32_t biSizeImage = 0;    // stride * height
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};

struct RgbQuad {
  std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

class Dib {
 public:
  // Largest pixel block a bitmap may have: a 16384 x 16384 picture of 24 bits fits, a corrupt
  // header asking for 32767 x 32767 does not, so no file can make us ask for more than 1 GiB.
  static constexpr std::uint64_t max_image_bytes = std::uint64_t(1) << 30;
  // Zero bytes that follow the last row in memory, so that vector code reading rows in wide
  // loads may run past the end of the pixels without leaving the allocation.
  static constexpr std::size_t tail_bytes = 64;

  // A new bitmap of 8 (with `colours`, at most 256) or 24 bits per pixel. Pixel bytes are left
  // unwritten for the caller to fill; the padding bytes at the end of each row are set to 0.
  // Null when the size is not usable (width or height below 1, above 32767, or more than
  // max_bytes of pixels). Running out of memory throws std::bad_alloc.
  static std::unique_ptr<Dib> create(int width, int height, int bit_count, std::vector<RgbQuad> colours = {},
                                     std::uint64_t max_bytes = max_image_bytes);

  int width() const { return header_.biWidth; }
  int height() const { return header_.biHeight; }
  int bit_count() const { return header_.biBitCount; }
  std::size_t stride() const { return stride_; }
  const BitmapInfoHeader& header() const { return header_; }
  const std::vector<RgbQuad>& colours() const { return colours_; }  // biClrUsed entries
  // Replaces the colour table of an 8-bit bitmap (at most 256 entries); false otherwise.
  bool set_colours(std::vector<RgbQuad> colours);
  std::uint8_t* bits() { return bits_.get(); }
  const std::uint8_t* bits() const { return bits_.get(); }
  std::size_t image_size() const { return stride_ * std::size_t(header_.biHeight); }
  // Row y counted from the first row in memory, which is the picture's bottom line.
  std::uint8_t* row(int y) { return bits_.get() + stride_ * std::size_t(y); }
  const std::uint8_t* row(int y) const { return bits_.get() + stride_ * std::size_t(y); }
  // Sets the bytes after the pixels of every row to 0 (after rows were read in whole from a file).
  void clear_padding();

  static std::size_t stride_for(int width, int bit_count) { return ((std::size_t(width) * bit_count + 31) / 32) * 4; }

 private:
  Dib() = default;
  BitmapInfoHeader header_;
  std::vector<RgbQuad> colours_;
  std::size_t stride_ = 0;
  std::unique_ptr<std::uint8_t[]> bits_;
};

// What a reader may allocate for a picture: at most max_bytes of pixels, and only once `admit`
// (when given) has accepted the claim. admit may refuse (the reader then gives null) or throw,
// which passes out of the reader.
struct PictureAdmission {
  std::uint64_t max_bytes = Dib::max_image_bytes;
  std::function<bool(std::uint64_t claimed_bytes)> admit;
};

// Reads a Windows bitmap file (.BMP): information headers of 12 (OS/2 1.x), 16 and 64 (OS/2 2.x),
// 40, 52, 56, 108 and 124 bytes; 1, 2, 4, 8, 16, 24 and 32 bits per pixel; uncompressed, RLE8,
// RLE4 and bit fields; rows stored bottom-up or top-down. Pictures of 8 bits or fewer come back
// as an 8-bit bitmap with their colour table (1, 2 and 4-bit pixels widened to one byte each),
// deeper ones as 24 bits with any alpha channel dropped. The result is always the plain form:
// 40-byte header, no compression, rows bottom-up. Null for a file it cannot read (missing, not a
// bitmap, a form it does not know, truncated pixel data); std::bad_alloc passes through.
std::unique_ptr<Dib> read_dib_file(const std::string& path, const PictureAdmission& admission = {});

// The same reader over an open stream positioned anywhere; the stream is read from offset 0 and
// is not closed. The stream must be seekable.
std::unique_ptr<Dib> read_dib_stream(std::FILE* stream, const PictureAdmission& admission = {});
