// Text-header PIC: a text header, a 4-byte body length, then run records in pixel order.
// Pic555Driver's records are a 16-bit colour (green 15-11, red 10-6, blue 5-1, transparency 0)
// and a 16-bit run; Pic888Driver's are one 32-bit word, colour in bits 31-7 and run in 6-0.
// One probe serves both records and picks the variant from the header's "dst" block.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/block_reader.h"
#include "image/colour_reducer.h"
#include "image/drivers.h"
#include "image/pic_text_header.h"

namespace {

constexpr std::size_t block_words = 4096;
constexpr std::uint32_t max_run_555 = 65535;
constexpr std::uint32_t max_run_888 = 127;
constexpr std::uint32_t endless_run = 0xFFFFFFFFu;

struct TextState {
  std::FILE* stream = nullptr;
  bool wide = false;            // the 888 variant
  std::uint32_t colour = 0;     // 16-bit colour, or the 32-bit word with bits 6-0 clear
  std::uint32_t run = 0;
  bool data_ended = false;      // reading: no further record; the rest of the picture is black
  BlockReader reader;
  BlockWriter writer;
  off_t length_position = 0;
  std::uint64_t byte_count = 0;  // body bytes written, placeholder included
  ColourReducerPtr reducer;      // 555 writing only
  std::vector<PixelWord> reduced;
};

TextState* state_of(ImageFile* file) { return static_cast<TextState*>(file->state); }

PixelWord pixel_from_555(std::uint32_t k) {
  const auto widen = [](std::uint32_t v) { return (v << 3) | (v >> 2); };
  return (widen((k >> 11) & 31) << 24) | (widen((k >> 6) & 31) << 16) | (widen((k >> 1) & 31) << 8) |
         ((k & 1) ? 0xFFu : 0u);
}

PixelWord pixel_from_888(std::uint32_t word) { return (word & 0xFFFFFF00u) | ((word & 0x80u) ? 0xFFu : 0u); }

std::uint32_t colour_555(PixelWord p) {
  return ((pixel_green(p) >> 3) << 11) | ((pixel_red(p) >> 3) << 6) | ((pixel_blue(p) >> 3) << 1) |
         (pixel_mask(p) > 250 ? 1u : 0u);
}

// ---- probe ----

std::int16_t text_probe(ImageFile* file, std::FILE* stream, const std::uint8_t* header32) {
  static constexpr std::uint8_t magic[5] = {'i', 'm', 'a', 'g', 'e'};
  if (!std::equal(magic, magic + 5, header32)) return 0;
  PicHeader header;
  std::uint8_t length[4];
  const bool header_ok = pic_read_header(stream, header) && std::fread(length, 1, 4, stream) == 4;
  const ImageDriver* driver = nullptr;
  if (header_ok && header.mod == pic_mode_rln && header.dst.index[0] == pic_record_col &&
      header.dst.index[1] == pic_record_len) {
    const std::int16_t col = header.dst.value[0], len = header.dst.value[1];
    if (col == 16 && len == 16) driver = &Pic555Driver;
    if (col == 25 && len == 7) driver = &Pic888Driver;
  }
  if (!driver || header.pxn[0] <= 0 || header.pxn[1] <= 0) {
    // Leave the stream where the next probe expects it.
    std::clearerr(stream);
    std::rewind(stream);
    return 0;
  }
  file->driver = driver;
  file->width = header.pxn[0];
  file->height = header.pxn[1];
  file->variant = header.mod;
  return 1;
}

// ---- reading ----

// Takes the next record as the colour and run in force. When the data ends (or the stream
// fails) the rest of the picture is black: the run becomes endless.
bool take_record(TextState& s) {
  bool ok;
  if (s.wide) {
    std::uint32_t word = 0;
    ok = s.reader.read_be32(word);
    s.colour = word & ~0x7Fu;
    s.run = word & 0x7Fu;
  } else {
    std::uint16_t colour = 0, run = 0;
    ok = s.reader.read_be16(colour) && s.reader.read_be16(run);
    s.colour = colour;
    s.run = run;
  }
  if (!ok) {
    s.data_ended = true;
    s.colour = 0;
    s.run = endless_run;
  }
  return !s.reader.error();
}

PixelWord pixel_in_force(const TextState& s) {
  if (s.data_ended) return 0;
  return s.wide ? pixel_from_888(s.colour) : pixel_from_555(s.colour);
}

std::int16_t open_read(ImageFile* file, std::FILE* stream, bool wide) {
  std::unique_ptr<TextState> s(new (std::nothrow) TextState);
  if (!s) return 0;
  s->stream = stream;
  s->wide = wide;
  if (!s->reader.attach(stream, block_words * (wide ? 4 : 2))) return 0;
  if (!take_record(*s)) return 0;
  file->state = s.release();
  return 1;
}

// One line of runs, each handed to fill(count, pixel, slack) in order; the counts add up to the
// width, and `slack` is how many pixels of the line follow the run.
template <bool Wide, typename Fill>
std::int16_t read_runs_of(ImageFile* file, Fill fill) {
  TextState& s = *state_of(file);
  std::uint32_t remaining = std::uint32_t(std::max<std::int16_t>(file->width, 0));
  PixelWord word = pixel_in_force(s);
  bool ok = true;
  // A run that ends exactly at the end of the line takes the next record at once; zero-length
  // runs give no pixels. An ended run is endless, so no run is taken past the data's end.
  for (;;) {
    // The records that the reader's block holds whole are taken here, with the state in locals:
    // the row's byte stores might alias the state, and would send every field back to memory.
    const std::uint8_t* const first = s.reader.buffered_bytes();
    const std::uint8_t* p = first;
    const std::uint8_t* const end = first + (s.reader.error() ? 0 : s.reader.buffered());
    std::uint32_t colour = s.colour, run = s.run;
    while (run <= remaining && end - p >= 4) {
      remaining -= run;
      fill(run, word, remaining);
      if constexpr (Wide) {
        const std::uint32_t w = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        colour = w & ~0x7Fu;
        run = w & 0x7Fu;
        word = pixel_from_888(colour);
      } else {
        colour = (std::uint32_t(p[0]) << 8) | p[1];
        run = (std::uint32_t(p[2]) << 8) | p[3];
        word = pixel_from_555(colour);
      }
      p += 4;
    }
    if (p != first) s.reader.consume(std::size_t(p - first));
    s.colour = colour;
    s.run = run;
    if (s.run > remaining || s.data_ended) break;
    // A record across the block's end, or the end of the data.
    remaining -= s.run;
    fill(s.run, word, remaining);
    ok = take_record(s) && ok;
    word = pixel_in_force(s);
  }
  fill(remaining, word, 0);
  if (!s.data_ended) s.run -= remaining;
  if (s.data_ended && remaining > 0) ++file->lines_short;
  return ok ? 1 : 0;
}

template <typename Fill>
std::int16_t read_runs(ImageFile* file, Fill fill) {
  return state_of(file)->wide ? read_runs_of<true>(file, fill) : read_runs_of<false>(file, fill);
}

std::int16_t text_read_line(ImageFile* file, PixelWord* line) {
  return read_runs(file, [&line](std::uint32_t count, PixelWord word, std::uint32_t) {
    line = std::fill_n(line, count, word);
  });
}

// `count` pixels of one colour as blue, green, red bytes, sixteen pixels (48 bytes, three 16-byte
// stores) a step. Where `slack` pixels of the line follow, the last step may run past the run
// into them: the runs after it overwrite them. Without the room, the end goes a pixel at a time,
// as nothing past the line may be touched (the next row in memory is a line read already).
[[gnu::always_inline]] inline void put_run(std::uint8_t* row, std::uint32_t count, PixelWord word,
                                           std::uint32_t slack) {
  const std::uint64_t v = std::uint64_t(pixel_blue(word)) | std::uint64_t(pixel_green(word)) << 8 |
                          std::uint64_t(pixel_red(word)) << 16;
  // The 48 bytes as six words, three different: v at every third byte, each product's copies of
  // v apart (the bits of one copy do not meet the next's), so that it equals their OR.
  const std::uint64_t first = v * 0x0001000001000001u, second = (v >> 16) + v * 0x0100000100000100u,
                      third = (v >> 8) + v * 0x0000010000010000u;
  const std::uint32_t whole = (count + slack >= ((count + 15) & ~15u)) ? count : count & ~15u;
  std::uint32_t done = 0;
#if defined(__SSE2__)
  const __m128i a = _mm_set_epi64x(std::int64_t(second), std::int64_t(first)),
                b = _mm_set_epi64x(std::int64_t(first), std::int64_t(third)),
                c = _mm_set_epi64x(std::int64_t(third), std::int64_t(second));
  for (; done < whole; done += 16, row += 48) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 32), c);
  }
#else
  const std::uint64_t words[6] = {first, second, third, first, second, third};
  for (; done < whole; done += 16, row += 48) std::memcpy(row, words, sizeof words);
#endif
  const std::uint16_t blue_green = std::uint16_t(v);
  const std::uint8_t red = std::uint8_t(v >> 16);
  for (; done < count; ++done, row += 3) {
    std::memcpy(row, &blue_green, 2);
    row[2] = red;
  }
}

std::int16_t text_read_bgr_line(ImageFile* file, std::uint8_t* row) {
  return read_runs(file, [&row](std::uint32_t count, PixelWord word, std::uint32_t slack) {
    put_run(row, count, word, slack);
    row += 3 * std::size_t(count);
  });
}

// ---- writing ----

bool emit(TextState& s, std::uint32_t colour, std::uint32_t run) {
  const bool ok = s.wide ? s.writer.put_be32(colour | run)
                         : s.writer.put_be16(std::uint16_t(colour)) && s.writer.put_be16(std::uint16_t(run));
  s.byte_count += 4;
  return ok;
}

PicHeader header_for(const ImageFile* file, bool wide) {
  PicHeader h;
  h.mod = pic_mode_rln;
  h.pxn[0] = file->width;
  h.pxn[1] = file->height;
  h.pxs[0] = 4;
  h.pxs[1] = 3;
  h.frm = 1;
  const std::int16_t bits = wide ? 8 : 5;
  const std::int16_t channels[4] = {pic_channel_grn, pic_channel_red, pic_channel_blu, pic_channel_trp};
  for (int i = 0; i < 4; ++i) {
    h.cst.index[i] = channels[i];
    h.cst.value[i] = i < 3 ? bits : 1;
  }
  h.dst.index[0] = pic_record_col;
  h.dst.value[0] = wide ? 25 : 16;
  h.dst.index[1] = pic_record_len;
  h.dst.value[1] = wide ? 7 : 16;
  return h;
}

std::int16_t open_write(ImageFile* file, std::FILE* stream, std::int16_t flag, bool wide) {
  if (file->width <= 0 || file->height <= 0) return 0;
  std::unique_ptr<TextState> s(new (std::nothrow) TextState);
  if (!s) return 0;
  s->stream = stream;
  s->wide = wide;
  if (!pic_write_header(stream, header_for(file, wide))) return 0;
  if (!wide) {
    s->reducer.reset(colour_reducer_create(file->width, flag));
    if (!s->reducer) return 0;
    try {
      s->reduced.resize(std::size_t(file->width));
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  s->length_position = ftello(stream);
  if (s->length_position < 0 || !s->writer.attach(stream, block_words * (wide ? 4 : 2))) return 0;
  // The body length is not known before close; a zero placeholder stands in for it.
  if (!s->writer.put_be32(0)) return 0;
  s->byte_count = 4;
  file->state = s.release();
  return 1;
}

std::int16_t text_write_line(ImageFile* file, const PixelWord* line) {
  TextState& s = *state_of(file);
  const std::size_t width = std::size_t(file->width);
  const PixelWord* pixels = line;
  if (!s.wide) {
    colour_reducer_apply(s.reducer.get(), s.reduced.data(), line);
    pixels = s.reduced.data();
  }
  const std::uint32_t limit = s.wide ? max_run_888 : max_run_555;
  bool ok = true;
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t k = s.wide ? (pixels[x] & ~0x7Fu) : colour_555(pixels[x]);
    if (k == s.colour) {
      if (s.run == limit) {
        ok = emit(s, s.colour, s.run) && ok;
        s.run = 0;
      }
      ++s.run;
    } else {
      if (s.run > 0) ok = emit(s, s.colour, s.run) && ok;
      s.colour = k;
      s.run = 1;
    }
  }
  return ok ? 1 : 0;
}

bool finish_write(TextState& s) {
  bool ok = true;
  if (s.run > 0) ok = emit(s, s.colour, s.run);
  ok = s.writer.flush() && ok;
  const std::uint64_t body = s.byte_count - 4;
  if (body > 0xFFFFFFFFu) return false;
  const std::uint8_t length[4] = {std::uint8_t(body >> 24), std::uint8_t(body >> 16), std::uint8_t(body >> 8),
                                  std::uint8_t(body)};
  if (fseeko(s.stream, s.length_position, SEEK_SET) != 0) return false;
  ok = std::fwrite(length, 1, 4, s.stream) == 4 && ok;
  ok = std::fflush(s.stream) == 0 && !std::ferror(s.stream) && ok;
  return ok;
}

// ---- the record operations ----

std::int16_t pic555_open(ImageFile* file, std::FILE* stream, std::int16_t flag) {
  if (file->mode == 0) return open_read(file, stream, false);
  if (flag == 4) {
    file->driver = &Pic888Driver;
    return Pic888Driver.open(file, stream, 0);
  }
  return open_write(file, stream, flag, false);
}

std::int16_t pic888_open(ImageFile* file, std::FILE* stream, std::int16_t) {
  return file->mode == 0 ? open_read(file, stream, true) : open_write(file, stream, 0, true);
}

std::int16_t text_close(ImageFile* file) {
  TextState* s = state_of(file);
  if (!s) return 0;
  bool ok = file->mode == 0 || finish_write(*s);
  if (std::fclose(s->stream) != 0 && file->mode != 0) ok = false;
  delete s;
  file->state = nullptr;
  return ok ? 1 : 0;
}

}  // namespace

constexpr ImageDriver Pic555Driver_record{"PIC",          text_probe, pic555_open, text_write_line,
                                          text_read_line, text_close, "Pic555Driver",
                                          text_read_bgr_line, nullptr};
const ImageDriver Pic555Driver = Pic555Driver_record;

// Reached through the shared probe and through the writer's flag 4, never by extension.
constexpr ImageDriver Pic888Driver_record{"",             text_probe, pic888_open, text_write_line,
                                          text_read_line, text_close, "Pic888Driver",
                                          text_read_bgr_line, nullptr};
const ImageDriver Pic888Driver = Pic888Driver_record;
