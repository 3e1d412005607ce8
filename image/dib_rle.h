#pragma once
// Run-length decoding of RLE8 and RLE4 bitmap data into an 8-bit bitmap.
#include <cstdint>
#include <span>

#include "image/dib.h"

// Decodes `data` (the bytes from the pixel data offset on) into `dib`, which must be 8 bits per
// pixel; `bits_per_pixel` is 8 (RLE8) or 4 (RLE4). Rows are filled from the first row in memory,
// the bottom line, as the format stores them. Pixels that the runs leave out (delta moves, early
// end-of-line and end-of-bitmap codes) are colour index 0; pixels past the right edge or the top
// are dropped. False when the data ends before the last line and without an end-of-bitmap code,
// which is a truncated file.
bool decode_dib_rle(std::span<const std::uint8_t> data, int bits_per_pixel, Dib& dib);
