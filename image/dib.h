#pragma once
// A device-independent bitmap: information header, optional colour table, bottom-up pixel rows.
#include <cstddef>
#include <cstdint>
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
  // A new bitmap of 8 (with `colours`, at most 256) or 24 bits per pixel, rows left unwritten.
  // Null when the size is not usable (width or height below 1, above 32767, or too large to hold).
  static std::unique_ptr<Dib> create(int width, int height, int bit_count, std::vector<RgbQuad> colours = {});

  int width() const { return header_.biWidth; }
  int height() const { return header_.biHeight; }
  int bit_count() const { return header_.biBitCount; }
  std::size_t stride() const { return stride_; }
  const BitmapInfoHeader& header() const { return header_; }
  const std::vector<RgbQuad>& colours() const { return colours_; }  // biClrUsed entries
  std::uint8_t* bits() { return bits_.get(); }
  const std::uint8_t* bits() const { return bits_.get(); }
  std::size_t image_size() const { return stride_ * std::size_t(header_.biHeight); }
  // Row y counted from the first row in memory, which is the picture's bottom line.
  std::uint8_t* row(int y) { return bits_.get() + stride_ * std::size_t(y); }
  const std::uint8_t* row(int y) const { return bits_.get() + stride_ * std::size_t(y); }

  static std::size_t stride_for(int width, int bit_count) { return ((std::size_t(width) * bit_count + 31) / 32) * 4; }

 private:
  Dib() = default;
  BitmapInfoHeader header_;
  std::vector<RgbQuad> colours_;
  std::size_t stride_ = 0;
  std::unique_ptr<std::uint8_t[]> bits_;
};

// Reads a Windows bitmap file (.BMP) as the platform's bitmap reader would: 8 bits or fewer come
// back as an 8-bit bitmap with its colour table, deeper ones as 24 bits. Null for a file it cannot read.
std::unique_ptr<Dib> read_dib_file(const std::string& path);
