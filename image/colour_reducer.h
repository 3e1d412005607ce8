#pragma once
// Per-line colour reduction for writers that store fewer than 8 bits per channel.
//
// Modes: 0 copy; 1 ordered 2 x 2 dither (s - s/32 + d); 2 random dither (s - s/32 + r, r 0-7 from
// rand()); 3 error diffusion to 32 levels (multiples of 8); 4 copy; 5 error diffusion to the six
// levels 0, 51, 102, 153, 204, 255; any other value copies. The mask byte always passes through.
// A reducer serves exactly one picture: lines go in from the top, and the diffusion modes carry
// their error from one line to the next.
#include <cstdint>
#include <memory>

#include "image/image_file.h"

struct ColourReducer {
  // Modes 3 and 5 only: width + 2 cells of three error bytes (green, red, blue), zero at creation.
  // The two lines are exchanged before every line, never copied.
  std::unique_ptr<std::uint8_t[]> error_line_a;
  std::unique_ptr<std::uint8_t[]> error_line_b;
  std::int16_t mode = 0;
  std::int16_t width = 0;
  std::int16_t line_counter = 0;  // lines done in mode 1, for the row of the ordered pattern
};

// Null when memory runs out or width is negative; any mode value is accepted.
ColourReducer* colour_reducer_create(std::int16_t width, std::int16_t mode);

// Reduces one line of the reducer's width from source into destination; always 1.
// destination and source may be the same line only in the copying modes.
std::int16_t colour_reducer_apply(ColourReducer* reducer, PixelWord* destination, const PixelWord* source);

void colour_reducer_destroy(ColourReducer* reducer);

struct ColourReducerDeleter {
  void operator()(ColourReducer* reducer) const { colour_reducer_destroy(reducer); }
};
using ColourReducerPtr = std::unique_ptr<ColourReducer, ColourReducerDeleter>;
