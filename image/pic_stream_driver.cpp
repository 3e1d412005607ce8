// Bit-stream PIC reader: 15-bit colour pictures coded as colour changes along the pixel
// sequence, with a 128-colour cache and chains that carry a vertical edge down the lines below.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "image/drivers.h"
#include "image/pic_bit_reader.h"

namespace {

constexpr std::int32_t max_side = 32767;
constexpr std::int8_t end_mark = 16;
// A run that cannot be coded in 32 bits; larger than any picture, so it fills the rest.
constexpr std::uint32_t endless_run = 0xFFFFFFFFu;

// The 128 most recently used colours as a ring in recency order; the slot after the newest is
// the least recently used.
class ColourCache {
 public:
  ColourCache() {
    // From least to most recently used: slot 1, 2, ..., 127, 0.
    for (int s = 0; s < size; ++s) {
      next_[s] = std::uint8_t((s + 1) % size);
      previous_[s] = std::uint8_t((s + size - 1) % size);
    }
    newest_ = 0;
  }

  std::uint16_t use_slot(unsigned slot) {
    slot &= size - 1;
    if (slot != newest_) {
      next_[previous_[slot]] = next_[slot];
      previous_[next_[slot]] = previous_[slot];
      const std::uint8_t after = next_[newest_];
      next_[slot] = after;
      previous_[slot] = newest_;
      previous_[after] = std::uint8_t(slot);
      next_[newest_] = std::uint8_t(slot);
      newest_ = std::uint8_t(slot);
    }
    return colours_[slot];
  }

  // The least recently used slot takes the new colour and becomes the newest.
  void store(std::uint16_t colour) {
    newest_ = next_[newest_];
    colours_[newest_] = colour;
  }

 private:
  static constexpr int size = 128;
  std::uint16_t colours_[size] = {};
  std::uint8_t next_[size];
  std::uint8_t previous_[size];
  std::uint8_t newest_;
};

struct ChainPoint {
  PixelWord colour;  // the colour that starts at the boundary
  std::size_t next_code;
  std::vector<std::int8_t> codes;  // moves -2..+2, ended by end_mark
};

// Chain points keyed by their boundary's position on the line to come. A point goes before
// every point at an equal or larger position (of equal ones the last inserted comes first);
// a map keeps that cheap even where many boundaries meet at one pixel.
using ChainList = std::multimap<std::int32_t, ChainPoint>;

struct StreamState {
  std::FILE* stream = nullptr;
  PicBitReader bits;
  ColourCache cache;
  PixelWord colour = 0;
  std::uint32_t run = 0;
  ChainList pending;
  std::int16_t height = 0;
};

StreamState* state_of(ImageFile* file) { return static_cast<StreamState*>(file->state); }

PixelWord expand_colour(std::uint32_t c15) {
  const auto widen = [](std::uint32_t v) { return (v << 3) | (v >> 2); };
  const std::uint32_t green = widen((c15 >> 10) & 31), red = widen((c15 >> 5) & 31), blue = widen(c15 & 31);
  return (green << 24) | (red << 16) | (blue << 8);
}

// k one-bits, a zero-bit, then k + 1 bits v: the length v + 2^(k+1) - 1. Only damaged files have
// lengths beyond 32 bits; they are read in full and count as endless_run.
std::uint32_t read_length(PicBitReader& bits) {
  std::uint64_t k = 0;
  // Past the end of the file the bits are 0, so the prefix always ends.
  while (bits.take_bit() == 1) ++k;
  if (k >= 31) {
    for (std::uint64_t left = k + 1; left > 0;) {
      const int n = int(std::min<std::uint64_t>(left, 32));
      bits.take(n);
      left -= std::uint64_t(n);
    }
    return endless_run;
  }
  const std::uint64_t v = bits.take(int(k + 1));
  return std::uint32_t(std::min<std::uint64_t>(v + (std::uint64_t(1) << (k + 1)) - 1, endless_run));
}

PixelWord read_colour(StreamState& s) {
  if (s.bits.take_bit() == 1) return expand_colour(s.cache.use_slot(s.bits.take(7)));
  const std::uint16_t c = std::uint16_t(s.bits.take(15));
  s.cache.store(c);
  return expand_colour(c);
}

// 01 = -1, 10 = 0, 11 = +1, 0010 = -2, 0011 = +2, 000 = end.
bool read_chain_code(PicBitReader& bits, std::int8_t& move) {
  if (bits.take_bit() == 1) {
    move = std::int8_t(bits.take_bit());  // 10 -> 0, 11 -> +1
    return true;
  }
  if (bits.take_bit() == 1) {
    move = -1;
    return true;
  }
  if (bits.take_bit() == 0) return false;
  move = bits.take_bit() == 1 ? 2 : -2;
  return true;
}

// Reads a chain after the chain flag 1. Moves beyond the picture's height can never apply (a
// chain moves once per line), so they are read but not kept; the buffer therefore grows with
// the picture instead of overrunning a fixed size.
void read_chain(StreamState& s, std::int32_t position, PixelWord colour, ChainList& next_line) {
  std::vector<std::int8_t> codes;
  const std::size_t keep = std::size_t(s.height) + 1;
  std::int8_t move = 0;
  while (read_chain_code(s.bits, move))
    if (codes.size() < keep) codes.push_back(move);
  if (codes.empty()) return;  // an empty chain makes no point
  codes.push_back(end_mark);
  const std::int32_t at = position + codes[0];
  next_line.emplace_hint(next_line.lower_bound(at), at, ChainPoint{colour, 1, std::move(codes)});
}

void fill(PixelWord* line, std::int32_t& i, std::int32_t count, PixelWord colour, std::uint32_t& run) {
  std::fill(line + i, line + i + count, colour);
  i += count;
  run -= std::uint32_t(count);
}

void decode_line(ImageFile* file, PixelWord* line) {
  StreamState& s = *state_of(file);
  const std::int32_t width = file->width;
  ChainList next_line;
  std::int32_t i = 0;
  while (i < width) {
    const std::int64_t run_end = std::int64_t(i) + s.run;
    if (!s.pending.empty() && s.pending.begin()->first <= run_end) {
      // A boundary at or beyond the right edge (damaged files) is drawn at the edge: its colour
      // takes over from there into the next line, and its chain goes on moving.
      auto point = s.pending.extract(s.pending.begin());
      const std::int32_t count = std::max(0, std::min(point.key(), width) - i);
      fill(line, i, count, s.colour, s.run);
      ChainPoint& chain = point.mapped();
      s.colour = chain.colour;
      const std::int8_t move = chain.codes[chain.next_code];
      if (move != end_mark) {
        point.key() += move;
        ++chain.next_code;
        next_line.insert(next_line.lower_bound(point.key()), std::move(point));
      }
    } else if (run_end >= width) {
      fill(line, i, width - i, s.colour, s.run);
    } else {
      fill(line, i, std::int32_t(s.run), s.colour, s.run);
      s.colour = read_colour(s);
      if (s.bits.take_bit() == 1) read_chain(s, i, s.colour, next_line);
      s.run = read_length(s.bits);
    }
  }
  s.pending.swap(next_line);  // what was left over is released with next_line
}

std::int16_t stream_read_line(ImageFile* file, PixelWord* line) {
  try {
    decode_line(file, line);
    // The bits past the end of the file are zeros: a line that took any is not the file's.
    if (state_of(file)->bits.past_end()) ++file->lines_short;
  } catch (const std::bad_alloc&) {
    // No room for a chain point: the line is given back black rather than half-written.
    std::fill(line, line + file->width, PixelWord(0));
    return 0;
  }
  return 1;
}

std::int16_t stream_probe(ImageFile* file, std::FILE*, const std::uint8_t* header) {
  if (header[0] != 'P' || header[1] != 'I' || header[2] != 'C') return 0;
  file->driver = &PicStreamDriver;
  file->variant = 4;
  file->width = 0;
  file->height = 0;
  return 1;
}

bool read_header(StreamState& s, ImageFile* file) {
  PicBitReader& bits = s.bits;
  if (bits.take(8) != 'P' || bits.take(8) != 'I' || bits.take(8) != 'C') return false;
  // The comment ends with 0x1A, the skipped area after it with 0x00.
  while (bits.take(8) != 0x1A)
    if (bits.past_end()) return false;
  while (bits.take(8) != 0x00)
    if (bits.past_end()) return false;
  const std::uint32_t reserved = bits.take(16), colour_bits = bits.take(16);
  const std::uint32_t width = bits.take(16), height = bits.take(16);
  if (bits.past_end() || reserved != 0 || colour_bits != 15) return false;
  if (width == 0 || height == 0 || width > std::uint32_t(max_side) || height > std::uint32_t(max_side)) return false;
  file->width = std::int16_t(width);
  file->height = std::int16_t(height);
  return true;
}

std::int16_t stream_open(ImageFile* file, std::FILE* stream, std::int16_t) {
  if (file->mode != 0) return 0;  // read-only format
  std::unique_ptr<StreamState> s(new (std::nothrow) StreamState);
  if (!s || !s->bits.attach(stream)) return 0;
  s->stream = stream;
  if (!read_header(*s, file)) return 0;
  s->height = file->height;
  const std::uint32_t first = read_length(s->bits);
  s->run = first - 1;
  file->variant = 4;
  file->state = s.release();
  return 1;
}

std::int16_t stream_write_line(ImageFile*, const PixelWord*) { return 0; }

std::int16_t stream_close(ImageFile* file) {
  StreamState* s = state_of(file);
  if (s) {
    if (s->stream) std::fclose(s->stream);
    delete s;
  }
  file->state = nullptr;
  return 1;
}

}  // namespace

constexpr ImageDriver PicStreamDriver_record{"",           stream_probe,    stream_open, stream_write_line,
                                             stream_read_line, stream_close, "PicStreamDriver", nullptr,
                                             nullptr};
const ImageDriver PicStreamDriver = PicStreamDriver_record;
