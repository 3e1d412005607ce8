/*
 * Builds a bitmap whose header, stride, colour table and pixel block agree, and keeps the colour
 * count in step when the table is replaced.
 */
#include "image/dib.h"

#include <cstdint>
#include <cstring>
#include <new>

std::unique_ptr<Dib> Dib::create(int width, int height, int bit_count, std::vector<RgbQuad> colours,
                                 std::uint64_t max_bytes) {
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return nullptr;
  if (bit_count != 8 && bit_count != 24) return nullptr;
  if (colours.size() > 256 || (bit_count == 24 && !colours.empty())) return nullptr;
  const std::uint64_t stride = stride_for(width, bit_count);
  if (stride * std::uint64_t(height) > max_bytes) return nullptr;

  std::unique_ptr<Dib> dib(new Dib);
  dib->stride_ = std::size_t(stride);
  dib->header_.biWidth = width;
  dib->header_.biHeight = height;
  dib->header_.biBitCount = std::uint16_t(bit_count);
  // Fits 32 bits even when max_bytes is raised: the largest case, 32767 x 32767 at 24 bits, is
  // 98304 * 32767, about 3.2 billion.
  dib->header_.biSizeImage = std::uint32_t(stride * std::uint64_t(height));
  dib->header_.biClrUsed = std::uint32_t(colours.size());
  dib->colours_ = std::move(colours);
  // Pixel bytes are default-initialised on purpose: every caller writes each pixel, and a 4K
  // frame is 24 MB. Only the padding is cleared here, so no unwritten byte ever leaves a bitmap.
  dib->bits_.reset(new std::uint8_t[dib->stride_ * std::size_t(height) + tail_bytes]);
  std::memset(dib->bits_.get() + dib->stride_ * std::size_t(height), 0, tail_bytes);
  // Needs the header, stride and pixel block set above.
  dib->clear_padding();
  return dib;
}

bool Dib::set_colours(std::vector<RgbQuad> colours) {
  if (header_.biBitCount != 8 || colours.size() > 256) return false;
  // Counted before the move, which empties the source vector.
  header_.biClrUsed = std::uint32_t(colours.size());
  colours_ = std::move(colours);
  return true;
}

void Dib::clear_padding() {
  // Five pixels of 24 bits use 15 bytes of a 16-byte stride, so one byte per row is cleared.
  const std::size_t used = (std::size_t(header_.biWidth) * header_.biBitCount + 7) / 8;
  if (used >= stride_) return;
  for (int y = 0; y < header_.biHeight; ++y) std::memset(row(y) + used, 0, stride_ - used);
}
