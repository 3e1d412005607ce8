#include "image/dib_rle.h"

#include <algorithm>
#include <cstring>

#include "image/dib_bytes.h"

namespace {

// Escape codes that follow a zero count.
constexpr std::uint8_t end_of_line = 0, end_of_bitmap = 1, delta = 2;

class RowCursor {
 public:
  explicit RowCursor(Dib& dib) : dib_(dib), width_(dib.width()), height_(dib.height()) {}

  // The column stops at the right edge, so endless runs on one line cannot overflow it.
  void put(std::uint8_t index) {
    if (x_ >= width_) return;
    if (y_ < height_) dib_.row(y_)[x_] = index;
    ++x_;
  }
  void next_line() { x_ = 0, ++y_; }
  void move(int dx, int dy) { x_ = std::min(x_ + dx, width_), y_ += dy; }
  bool done() const { return y_ >= height_; }

 private:
  Dib& dib_;
  const int width_, height_;
  int x_ = 0, y_ = 0;
};

}  // namespace

bool decode_dib_rle(std::span<const std::uint8_t> data, int bits_per_pixel, Dib& dib) {
  std::memset(dib.bits(), 0, dib.image_size());
  const bool four = bits_per_pixel == 4;
  DibBytes in(data);
  RowCursor out(dib);
  while (!out.done()) {
    std::uint8_t count = 0, value = 0;
    if (!in.u8(count) || !in.u8(value)) return false;
    if (count > 0) {
      // An encoded run: one index repeated, or in RLE4 two indices alternating.
      for (int i = 0; i < count; ++i) out.put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      continue;
    }
    switch (value) {
      case end_of_line:
        out.next_line();
        break;
      case end_of_bitmap:
        return true;
      case delta: {
        std::uint8_t dx = 0, dy = 0;
        if (!in.u8(dx) || !in.u8(dy)) return false;
        out.move(dx, dy);
        break;
      }
      default: {
        // An absolute run of `value` indices, padded to a 16-bit boundary.
        std::uint8_t byte = 0;
        for (int i = 0; i < value; ++i) {
          if (!four || i % 2 == 0) {
            if (!in.u8(byte)) return false;
          }
          out.put(four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
        }
        const int bytes = four ? (value + 1) / 2 : value;
        if (bytes % 2 != 0) in.skip(1);  // a missing pad byte at the very end is harmless
        break;
      }
    }
  }
  return true;
}
