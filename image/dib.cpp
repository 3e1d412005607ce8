#include "image/dib.h"

#include <cstdint>
#include <new>

namespace {
// Bitmaps are at most 32767 lines of 32767 pixels; the byte count is checked in 64 bits
// before anything is allocated, so a corrupt size can never ask for more than this.
constexpr std::uint64_t max_image_bytes = std::uint64_t(1) << 32;
}  // namespace

std::unique_ptr<Dib> Dib::create(int width, int height, int bit_count, std::vector<RgbQuad> colours) {
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return nullptr;
  if (bit_count != 8 && bit_count != 24) return nullptr;
  if (colours.size() > 256 || (bit_count == 24 && !colours.empty())) return nullptr;
  const std::uint64_t stride = stride_for(width, bit_count);
  if (stride * std::uint64_t(height) > max_image_bytes) return nullptr;

  std::unique_ptr<Dib> dib(new Dib);
  dib->stride_ = std::size_t(stride);
  dib->header_.biWidth = width;
  dib->header_.biHeight = height;
  dib->header_.biBitCount = std::uint16_t(bit_count);
  dib->header_.biSizeImage = std::uint32_t(stride * std::uint64_t(height));
  dib->header_.biClrUsed = std::uint32_t(colours.size());
  dib->colours_ = std::move(colours);
  // Default-initialised on purpose: every caller writes each row, and a 4K frame is 24 MB.
  dib->bits_.reset(new std::uint8_t[dib->stride_ * std::size_t(height)]);
  return dib;
}
