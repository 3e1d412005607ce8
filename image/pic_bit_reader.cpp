#include "image/pic_bit_reader.h"

namespace {
// Masks that keep the low b bits of a byte, b = 0 to 8.
constexpr std::uint8_t low_bits[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};
}  // namespace

bool PicBitReader::attach(std::FILE* stream) {
  if (!reader_.attach(stream, default_block_size)) return false;
  current_is_past_end_ = past_end_taken_ = false;
  next_byte();
  return true;
}

void PicBitReader::next_byte() {
  bits_left_ = 8;
  if (!current_is_past_end_ && reader_.read_u8(current_)) return;
  current_ = 0;
  current_is_past_end_ = true;
}

std::uint32_t PicBitReader::take(int n) {
  std::uint32_t value = 0;
  // Moving on happens as soon as the last bit of a byte is taken, so bits_left_ is never 0 here.
  while (n >= bits_left_) {
    value = (value << bits_left_) | (current_ & low_bits[bits_left_]);
    if (current_is_past_end_) past_end_taken_ = true;
    n -= bits_left_;
    next_byte();
  }
  if (n > 0) {
    value = (value << n) | ((current_ >> (bits_left_ - n)) & low_bits[n]);
    if (current_is_past_end_) past_end_taken_ = true;
    bits_left_ -= n;
  }
  return value;
}
