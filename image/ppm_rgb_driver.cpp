// Portable Pixmap (binary "P6") and raw RGB pictures, which share one pixel layout: three
// samples red, green, blue per pixel, top line first.
//
// The format is told by the name's extension: ".ppm" files must also start with "P6"; ".rgb"
// files have no header and keep their size in a side-car text file whose extension is "IPR"
// ("320 200 0 0": width, height and two numbers that are not used).
#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "image/block_reader.h"
#include "image/drivers.h"
#include "image/image_path.h"
#include "image/pixel_rows.h"
#include "platform/ascii_case.h"

namespace {

constexpr std::size_t side_car_line_limit = 512;  // 511 characters and the terminator
constexpr unsigned max_sample_limit = 65535;
// Rows are read a quarter of a megabyte at a time: in 4096-byte blocks a 640 x 480 picture
// took 225 reads, which cost more than the pixels.
constexpr std::size_t read_block_bytes = std::size_t(1) << 18;
// Whole pictures are read a megabyte at a time (a 640 x 480 picture in one read), straight into
// the bitmap's rows: a quarter of a megabyte, which would stay in the cache for the exchange of
// red and blue after it, measured slower for the reads it added.
constexpr std::size_t picture_read_bytes = std::size_t(1) << 20;
// Written pixels go out a quarter of a megabyte at a time too. Line by line through the stream's
// 4 KB buffer, the file's pages were cached a page at a time, and reading such a file back while
// it was cached cost a third more time in the kernel than reading one written in large pieces.
constexpr std::size_t write_block_bytes = std::size_t(1) << 18;
constexpr int rows_per_read_limit = IOV_MAX < 1024 ? IOV_MAX : 1024;

struct PpmState {
  std::FILE* stream = nullptr;
  BlockReader reader;
  BlockWriter writer;
  unsigned max_value = 255;
  std::size_t sample_bytes = 1;  // 2 when the maximum sample value is above 255
  std::size_t line_bytes = 0;
  std::unique_ptr<std::uint8_t[]> line;
  int lines_done = 0;
};

PpmState* state_of(ImageFile* file) { return static_cast<PpmState*>(file->state); }

// The side-car's name is the picture's with its last three characters replaced by "IPR".
// Reading finds it in any letter case ("b.ipr" too), as it finds every existing file.
std::string side_car_name(const std::string& name) { return name.substr(0, name.size() - 3) + "IPR"; }

// One decimal integer as the C library reads "%d": white space, an optional sign, digits.
bool parse_integer(const char*& text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  text = end;
  return true;
}

bool valid_dimension(long v) { return v >= 1 && v <= image_max_dimension; }

std::int16_t read_side_car(const std::string& name, long& width, long& height) {
  std::FILE* f = image_open_stream(side_car_name(name), "r");
  if (!f) return 0;
  char text[side_car_line_limit] = {};
  const bool got_line = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  if (!got_line) return 0;
  const char* p = text;
  long unused1, unused2;
  if (!parse_integer(p, width) || !parse_integer(p, height) || !parse_integer(p, unused1) ||
      !parse_integer(p, unused2))
    return 0;
  return valid_dimension(width) && valid_dimension(height) ? 1 : 0;
}

std::int16_t ppm_probe(ImageFile* file, std::FILE*, const std::uint8_t* header) {
  const std::string& name = file->name;
  if (name.size() < 4 || name[name.size() - 4] != '.') return 0;
  if (ends_with_ignoring_ascii_case(name, "rgb")) {
    long width = 0, height = 0;
    if (!read_side_car(name, width, height)) return 0;
    file->width = std::int16_t(width);
    file->height = std::int16_t(height);
  } else if (ends_with_ignoring_ascii_case(name, "ppm") && header[0] == 'P' && header[1] == '6') {
    file->width = file->height = 0;  // open reads them from the header
  } else {
    return 0;
  }
  file->driver = &PpmRgbDriver;
  file->variant = 1;
  return 1;
}

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space and comments; a comment runs from "#" to its line feed.
void skip_space(BlockReader& in) {
  std::uint8_t c;
  while (in.peek_u8(c)) {
    if (is_space(c)) {
      in.skip(1);
    } else if (c == '#') {
      while (in.read_u8(c) && c != '\n') {
      }
    } else {
      break;
    }
  }
}

// An optional sign and decimal digits; a missing number reads as 0. Values beyond any valid
// size saturate instead of overflowing.
long read_number(BlockReader& in) {
  std::uint8_t c;
  bool negative = false;
  if (in.peek_u8(c) && (c == '+' || c == '-')) {
    negative = c == '-';
    in.skip(1);
  }
  long value = 0;
  while (in.peek_u8(c) && c >= '0' && c <= '9') {
    value = std::min<long>(value * 10 + (c - '0'), 1L << 30);
    in.skip(1);
  }
  return negative ? -value : value;
}

bool allocate_line(PpmState& s, int width) {
  s.line_bytes = std::size_t(width) * 3 * s.sample_bytes;  // at most 32767 × 6 bytes
  s.line.reset(new (std::nothrow) std::uint8_t[s.line_bytes]);
  return s.line != nullptr;
}

std::int16_t open_read(ImageFile* file, std::FILE* stream) {
  std::unique_ptr<PpmState> s(new (std::nothrow) PpmState);
  if (!s) return 0;
  s->stream = stream;
  // Raw RGB pixels start at the first byte, whatever an earlier probe read. A pixmap's header is
  // read through a small block, so that no pixels are read ahead of a reader that takes the whole
  // picture into its bitmap at once.
  const bool pixmap = file->width == 0 && file->height == 0;
  if (!s->reader.attach(stream, pixmap ? default_block_size : read_block_bytes) || !s->reader.seek(0)) return 0;
  if (pixmap) {
    s->reader.skip(2);  // "P6", checked by the probe
    skip_space(s->reader);
    const long width = read_number(s->reader);
    skip_space(s->reader);
    const long height = read_number(s->reader);
    skip_space(s->reader);
    const long max_value = read_number(s->reader);
    // Exactly one byte separates the maximum sample value from the pixels.
    if (!s->reader.skip(1)) return 0;
    if (!valid_dimension(width) || !valid_dimension(height)) return 0;
    if (max_value < 1 || max_value > long(max_sample_limit)) return 0;
    file->width = std::int16_t(width);
    file->height = std::int16_t(height);
    s->max_value = unsigned(max_value);
    s->sample_bytes = max_value > 255 ? 2 : 1;
    const std::uint64_t pixels_at = s->reader.position();
    if (!s->reader.attach(stream, read_block_bytes) || !s->reader.seek(pixels_at)) return 0;
  } else if (file->width <= 0 || file->height <= 0) {
    return 0;
  }
  if (!allocate_line(*s, file->width)) return 0;
  file->row_offset = s->reader.position();
  file->row_bytes = s->line_bytes;
  file->variant = 1;
  file->state = s.release();
  return 1;
}

std::int16_t open_write(ImageFile* file, std::FILE* stream, std::int16_t flag) {
  if (file->width <= 0 || file->height <= 0) return 0;
  std::unique_ptr<PpmState> s(new (std::nothrow) PpmState);
  if (!s) return 0;
  s->stream = stream;
  if (!allocate_line(*s, file->width)) return 0;
  if (!s->writer.attach(stream, std::max(s->line_bytes, write_block_bytes))) return 0;
  char text[64];
  if (ends_with_ignoring_ascii_case(file->name, "rgb")) {
    std::FILE* side_car = image_open_stream(side_car_name(file->name), "w");
    if (!side_car) return 0;
    const bool written = std::fprintf(side_car, "%d %d 0 0\n", file->width, file->height) > 0;
    if (std::fclose(side_car) != 0 || !written) return 0;
  } else {
    const int length = std::snprintf(text, sizeof text, "P6\n%d %d\n255\n", file->width, file->height);
    if (!s->writer.put_bytes(reinterpret_cast<const std::uint8_t*>(text), std::size_t(length))) return 0;
  }
  file->variant = flag;
  file->state = s.release();
  return 1;
}

std::int16_t ppm_open(ImageFile* file, std::FILE* stream, std::int16_t flag) {
  file->state = nullptr;
  return file->mode == 1 ? open_write(file, stream, flag) : open_read(file, stream);
}

// Samples are scaled from 0-maximum onto 0-255, to the nearest value; a sample above the
// maximum (a corrupt file) counts as the maximum.
std::uint8_t scaled(unsigned sample, unsigned max_value) {
  if (max_value == 255) return std::uint8_t(sample);
  sample = std::min(sample, max_value);
  return std::uint8_t((sample * 255u + max_value / 2) / max_value);
}

// Reads the next line's bytes into `bytes` (line_bytes of them; a file that ends early gives 0
// for what it lacks). False on a stream error or past the last line.
bool read_line_bytes(ImageFile* file, std::uint8_t* bytes) {
  PpmState* s = state_of(file);
  if (!s || file->mode != 0 || s->lines_done >= file->height) return false;
  s->reader.read_bytes(bytes, s->line_bytes);
  if (s->reader.error()) return false;
  if (s->reader.last_count() < s->line_bytes) ++file->lines_short;
  ++s->lines_done;
  return true;
}

bool plain_samples(const PpmState& s) { return s.sample_bytes == 1 && s.max_value == 255; }

// Each pixel's red, green and blue on 0-255, handed to put(x, red, green, blue).
template <typename Put>
void for_each_pixel(const PpmState& s, int width, Put put) {
  const std::uint8_t* p = s.line.get();
  if (plain_samples(s)) {
    // The common case needs no scaling: each sample is its byte.
    for (int x = 0; x < width; ++x, p += 3) put(x, p[0], p[1], p[2]);
    return;
  }
  for (int x = 0; x < width; ++x) {
    unsigned rgb[3];
    for (unsigned& sample : rgb) {
      sample = s.sample_bytes == 2 ? unsigned(p[0]) << 8 | p[1] : p[0];
      sample = scaled(sample, s.max_value);
      p += s.sample_bytes;
    }
    put(x, rgb[0], rgb[1], rgb[2]);
  }
}

std::int16_t ppm_read_line(ImageFile* file, PixelWord* line) {
  if (!read_line_bytes(file, state_of(file) ? state_of(file)->line.get() : nullptr)) return 0;
  for_each_pixel(*state_of(file), file->width,
                 [line](int x, unsigned r, unsigned g, unsigned b) { line[x] = make_pixel(r, g, b); });
  return 1;
}

// The file's bytes of 8-bit samples go straight into the row with red and blue exchanged, from
// the reader's block where the line lies in it whole. A line that cannot be read is black.
std::int16_t ppm_read_bgr_line(ImageFile* file, std::uint8_t* row) {
  PpmState* s = state_of(file);
  const bool plain = s && plain_samples(*s);
  if (plain && file->mode == 0 && s->lines_done < file->height) {
    if (const std::uint8_t* bytes = s->reader.read_in_place(s->line_bytes)) {
      rgb_to_bgr(bytes, row, std::size_t(file->width));
      ++s->lines_done;
      return 1;
    }
  }
  if (!read_line_bytes(file, plain ? row : s ? s->line.get() : nullptr)) {
    std::memset(row, 0, std::size_t(std::max<int>(file->width, 0)) * 3);
    return 0;
  }
  if (plain) {
    swap_red_blue(row, std::size_t(file->width));
    return 1;
  }
  for_each_pixel(*s, file->width, [row](int x, unsigned r, unsigned g, unsigned b) {
    row[3 * x] = std::uint8_t(b);
    row[3 * x + 1] = std::uint8_t(g);
    row[3 * x + 2] = std::uint8_t(r);
  });
  return 1;
}

// Reads file rows from `offset` into rows first..first+count-1 of the picture, `row_of` giving
// each row's place. Answers the bytes read: all of them unless the file ends first, or fewer
// with `failed` set on a read error.
template <typename RowOf>
std::size_t read_rows(int fd, std::uint64_t offset, std::size_t line_bytes, int first, int count, RowOf row_of,
                      bool& failed) {
  const std::size_t total = std::size_t(count) * line_bytes;
  iovec pieces[rows_per_read_limit];
  std::size_t got = 0;
  while (got < total) {
    const int from = int(got / line_bytes);
    const std::size_t within = got % line_bytes;
    int n = 0;
    for (int r = from; r < count; ++r, ++n) {
      const std::size_t skip = r == from ? within : 0;
      pieces[n].iov_base = row_of(first + r) + skip;
      pieces[n].iov_len = line_bytes - skip;
    }
    const ssize_t done = ::preadv(fd, pieces, n, off_t(offset + got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      failed = true;
      break;
    }
    if (done == 0) break;
    got += std::size_t(done);
  }
  return got;
}

// The whole picture as ppm_read_bgr_line reads it line by line. Rows of 8-bit samples go from the
// file straight into the bitmap, as a bitmap's own do, and have red and blue exchanged there, a
// read's rows at a time.
std::int16_t ppm_read_bgr_picture(ImageFile* file, std::uint8_t* bits, std::size_t stride) {
  PpmState* s = state_of(file);
  if (!s || file->mode != 0) return 0;
  const int height = file->height;
  const auto row_of = [bits, stride, height](int line) { return bits + std::size_t(height - 1 - line) * stride; };
  std::int16_t result = 1;
  // Bytes already taken into the reader's block (lines read one at a time before) are the
  // reader's to hand out.
  if (!plain_samples(*s) || s->reader.buffered() > 0 || s->reader.error()) {
    for (int line = file->lines_done; line < height; ++line)
      if (ppm_read_bgr_line(file, row_of(line)) == 0) result = 0;
    return result;
  }
  const int fd = fileno(s->stream);
  const std::size_t line_bytes = s->line_bytes;
  const int rows_per_read = int(std::clamp<std::size_t>(picture_read_bytes / line_bytes, 1, rows_per_read_limit));
  std::uint64_t offset = s->reader.position();
  bool failed = false, ended = false;
  for (int line = file->lines_done; line < height;) {
    const int rows = std::min(rows_per_read, height - line);
    const std::size_t got = failed || ended ? 0 : read_rows(fd, offset, line_bytes, line, rows, row_of, failed);
    offset += got;
    const int whole = int(got / line_bytes);
    for (int r = 0; r < whole; ++r) swap_red_blue(row_of(line + r), std::size_t(file->width));
    if (whole < rows) {
      // What a read error leaves is black; what the file lacks is black too and counts as short.
      ended = !failed;
      const std::size_t within = failed ? 0 : got % line_bytes;
      for (int r = whole; r < rows; ++r) {
        std::uint8_t* row = row_of(line + r);
        std::memset(row + (r == whole ? within : 0), 0, line_bytes - (r == whole ? within : 0));
        if (r == whole && within > 0) swap_red_blue(row, std::size_t(file->width));
      }
      if (failed) result = 0;
      else file->lines_short += rows - whole;
    }
    line += rows;
  }
  s->lines_done = height;
  return result;
}

std::int16_t ppm_write_line(ImageFile* file, const PixelWord* line) {
  PpmState* s = state_of(file);
  if (!s || file->mode != 1 || s->lines_done >= file->height) return 0;
  std::uint8_t* p = s->line.get();
  for (int x = 0; x < file->width; ++x) {
    *p++ = std::uint8_t(pixel_red(line[x]));
    *p++ = std::uint8_t(pixel_green(line[x]));
    *p++ = std::uint8_t(pixel_blue(line[x]));
  }
  if (!s->writer.put_bytes(s->line.get(), s->line_bytes)) return 0;
  ++s->lines_done;
  return 1;
}

std::int16_t ppm_close(ImageFile* file) {
  std::unique_ptr<PpmState> s(state_of(file));
  file->state = nullptr;
  if (!s) return 0;
  bool ok = true;
  // A write error (a full disk) is reported here, where the last block goes out.
  if (file->mode == 1) ok = s->writer.flush();
  if (std::fclose(s->stream) != 0 && file->mode == 1) ok = false;
  return ok ? 1 : 0;
}

}  // namespace

constexpr ImageDriver PpmRgbDriver_record{"RGB|PPM",     ppm_probe,    ppm_open, ppm_write_line, ppm_read_line,
                                          ppm_close, "PpmRgbDriver", ppm_read_bgr_line,
                                          ppm_read_bgr_picture};
const ImageDriver PpmRgbDriver = PpmRgbDriver_record;
