/*
 * Reduces the colour levels of a picture one line at a time, by ordered dither, random dither or
 * error diffusion, as the reducer's mode selects. colour_reducer_apply() picks the method for each
 * line. The ordered dither keeps a line count and the diffusions keep two lines of error bytes in
 * the reducer, so lines must come in picture order and each picture needs its own reducer.
 */
#include "image/colour_reducer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Channels in the order of their error bytes in a cell, with their shift in a pixel word.
constexpr int channel_shift[3] = {24, 16, 8};  // green, red, blue
constexpr std::size_t cell_bytes = 3;

unsigned channel(PixelWord word, int c) { return (word >> channel_shift[c]) & 0xFF; }

// The low byte of the source word is no colour channel and passes through unchanged.
PixelWord assemble(const unsigned value[3], PixelWord source) {
  return (PixelWord(value[0] & 0xFF) << 24) | (PixelWord(value[1] & 0xFF) << 16) | (PixelWord(value[2] & 0xFF) << 8) |
         (source & 0xFF);
}

// s - s/32 maps 0-255 onto 0-248, so an added offset of at most 7 stays within a byte.
unsigned compress_range(unsigned s) { return s - s / 32; }

void ordered_dither(ColourReducer& r, PixelWord* destination, const PixelWord* source) {
  const bool odd_line = (r.line_counter & 1) != 0;
  for (int x = 0; x < r.width; ++x) {
    const bool odd_pixel = (x & 1) != 0;
    // Offsets form a 2x2 pattern: 0 4 on even lines, 6 2 on odd ones. Channel 102 compresses to 99
    // and gives 99, 103, 105, 101, so one pixel in four passes the next multiple of 8, 104.
    const unsigned d = odd_pixel ? (odd_line ? 2 : 4) : (odd_line ? 6 : 0);
    unsigned value[3];
    for (int c = 0; c < 3; ++c) value[c] = compress_range(channel(source[x], c)) + d;
    destination[x] = assemble(value, source[x]);
  }
  ++r.line_counter;
}

// One offset serves all three channels of a pixel. The result depends on the program-wide rand()
// sequence.
void random_dither(const ColourReducer& r, PixelWord* destination, const PixelWord* source) {
  for (int x = 0; x < r.width; ++x) {
    // The dither takes 15 random bits whatever width rand() has (glibc's gives 31): the low 15,
    // so the offset stays 0-7 and a seed dithers as it always has.
    const unsigned offset = unsigned(std::rand() & 0x7FFF) >> 12;
    unsigned value[3];
    for (int c = 0; c < 3; ++c) value[c] = compress_range(channel(source[x], c)) + offset;
    destination[x] = assemble(value, source[x]);
  }
}

// The line filled during the previous line becomes "above"; the other is cleared to collect the
// error of this line.
void exchange_error_lines(ColourReducer& r, std::uint8_t*& above, std::uint8_t*& below) {
  std::swap(r.error_line_a, r.error_line_b);
  above = r.error_line_b.get();
  below = r.error_line_a.get();
  std::memset(below, 0, (std::size_t(r.width) + 2) * cell_bytes);
}

void diffuse_32_levels(ColourReducer& r, PixelWord* destination, const PixelWord* source) {
  std::uint8_t* above;
  std::uint8_t* below;
  exchange_error_lines(r, above, below);
  unsigned carry[3] = {0, 0, 0};
  for (int x = 0; x < r.width; ++x) {
    unsigned value[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned s = compress_range(channel(source[x], c));
      unsigned q = s & ~7u;
      // The error is scaled so that 64 stands for one output step of 8. A sum above 64 rounds up
      // and drops the remainder; exactly 64 is still passed on whole.
      unsigned t = above[std::size_t(x) * cell_bytes + c] + (s & 7u) * 8 + carry[c];
      if (t > 64) {
        q += 8;
        t = 0;
      }
      // About 3/8 goes right, the same amount below, and the rest below right, so nothing is lost
      // in rounding: t = 8 splits into 3, 3 and 2.
      carry[c] = (3 * t + 4) / 8;
      below[std::size_t(x) * cell_bytes + c] = std::uint8_t(below[std::size_t(x) * cell_bytes + c] + carry[c]);
      below[std::size_t(x + 1) * cell_bytes + c] =
          std::uint8_t(below[std::size_t(x + 1) * cell_bytes + c] + (t - 2 * carry[c]));
      value[c] = std::min(q, 255u);
    }
    destination[x] = assemble(value, source[x]);
  }
}

void diffuse_6_levels(ColourReducer& r, PixelWord* destination, const PixelWord* source) {
  std::uint8_t* above;
  std::uint8_t* below;
  exchange_error_lines(r, above, below);
  unsigned carry[3] = {0, 0, 0};
  for (int x = 0; x < r.width; ++x) {
    unsigned value[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = channel(source[x], c) + carry[c] + above[std::size_t(x) * cell_bytes + c];
      // The cast comes before the subtraction so that v below 32 gives -1 and clamps to 0 instead
      // of wrapping. v = 100 gives level 2, output 102, and a rest of 4.
      const int level = std::clamp(int(v / 32) - 1, 0, 5);
      const unsigned rest = v % 32;
      carry[c] = (3 * rest + 4) / 8;
      below[std::size_t(x) * cell_bytes + c] = std::uint8_t(below[std::size_t(x) * cell_bytes + c] + carry[c]);
      below[std::size_t(x + 1) * cell_bytes + c] =
          std::uint8_t(below[std::size_t(x + 1) * cell_bytes + c] + (rest - 2 * carry[c]));
      value[c] = unsigned(level) * 51;
    }
    destination[x] = assemble(value, source[x]);
  }
}

}  // namespace

ColourReducer* colour_reducer_create(std::int16_t width, std::int16_t mode) {
  if (width < 0) return nullptr;
  std::unique_ptr<ColourReducer> reducer(new (std::nothrow) ColourReducer);
  if (!reducer) return nullptr;
  reducer->mode = mode;
  reducer->width = width;
  if (mode == 3 || mode == 5) {
    // Diffusion at the last pixel writes one cell past the line, which the extra cells hold.
    // Zeroed lines mean the first line inherits no error.
    const std::size_t size = (std::size_t(width) + 2) * cell_bytes;
    reducer->error_line_a.reset(new (std::nothrow) std::uint8_t[size]());
    reducer->error_line_b.reset(new (std::nothrow) std::uint8_t[size]());
    if (!reducer->error_line_a || !reducer->error_line_b) return nullptr;
  }
  return reducer.release();
}

// Answers 1 even for null arguments, when nothing is written. Destination may be the source line
// itself, since each pixel is read before it is stored; an unlisted mode copies the line.
std::int16_t colour_reducer_apply(ColourReducer* reducer, PixelWord* destination, const PixelWord* source) {
  if (!reducer || !destination || !source) return 1;
  switch (reducer->mode) {
    case 1: ordered_dither(*reducer, destination, source); break;
    case 2: random_dither(*reducer, destination, source); break;
    case 3: diffuse_32_levels(*reducer, destination, source); break;
    case 5: diffuse_6_levels(*reducer, destination, source); break;
    default:
      if (destination != source) std::memmove(destination, source, std::size_t(reducer->width) * sizeof(PixelWord));
      break;
  }
  return 1;
}

void colour_reducer_destroy(ColourReducer* reducer) { delete reducer; }
