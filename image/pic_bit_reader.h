#pragma once
// Most-significant-bit-first reader of the bit-stream PIC format, over 4096-byte blocks.
//
// Past the end of the file every byte reads as 0: the decoder carries on with zero bits, which
// decode as one-pixel black runs, so a short file still yields a complete picture. The driver
// counts the lines that took such bits as short; the reader of the picture reports them.
#include <cstdint>
#include <cstdio>

#include "image/block_reader.h"

class PicBitReader {
 public:
  // Loads the first byte from the stream's current position. False when no buffer is available.
  bool attach(std::FILE* stream);

  // The next n bits (0-32), first bit most significant.
  std::uint32_t take(int n);
  std::uint32_t take_bit() { return take(1); }

  // Whether any bit handed out so far came from beyond the end of the file.
  bool past_end() const { return past_end_taken_; }

 private:
  void next_byte();

  BlockReader reader_;
  std::uint8_t current_ = 0;
  int bits_left_ = 0;            // unread bits of the current byte, 1-8
  bool current_is_past_end_ = false;
  bool past_end_taken_ = false;
};
