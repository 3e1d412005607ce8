// Windows bitmap driver: uncompressed 8-bit (256-entry colour table) and 24-bit BMP files.
//
// Files store the bottom row first while the library moves the top line first, so the pixel
// rows pass through a block of whole rows that is read or written with one seek each. The block
// is 4096 bytes, or one row when a row is longer, so every width up to 32767 fits.
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "image/block_reader.h"
#include "image/colour_reducer.h"
#include "image/drivers.h"

namespace {

constexpr std::uint32_t file_header_size = 14;
constexpr std::uint32_t info_header_size = 40;
constexpr std::uint32_t headers_size = file_header_size + info_header_size;  // 54
constexpr std::uint32_t colour_table_size = 256 * 4;
constexpr std::int32_t pixels_per_metre = 3937;  // 100 dots per inch
constexpr int lookup_slots = 512;                // twice the table, for short probe runs

struct BmpState {
  std::FILE* stream = nullptr;
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t block_size = 0;
  int lines_per_block = 0;
  int current_row = 0;  // block row of the next line; counts down
  std::size_t block_got = 0;  // bytes of the block the file held
  std::uint64_t pixel_offset = 0;
  std::uint64_t table_offset = 0;
  std::size_t stride = 0;
  std::size_t padding = 0;
  PixelWord table[256] = {};
  int colours = 0;  // writing: table entries in use
  int lines_done = 0;
  ColourReducerPtr reducer;
  std::unique_ptr<PixelWord[]> reduced_line;
  // Writing: slot -> table index + 1 (0 = empty), so that finding a colour's index does not
  // search the table for every pixel.
  std::uint16_t lookup[lookup_slots] = {};
};

BmpState* state_of(ImageFile* file) { return static_cast<BmpState*>(file->state); }

std::size_t row_stride(int width, bool indexed) {
  const std::size_t bytes = indexed ? std::size_t(width) : 3 * std::size_t(width);
  return (bytes + 3) & ~std::size_t(3);
}

bool seek_to(std::FILE* stream, std::uint64_t offset) {
  if (offset > std::uint64_t(INT64_MAX)) return false;
  return fseeko(stream, off_t(offset), SEEK_SET) == 0 && !std::ferror(stream);
}

// Sets up the block for the handle's width and depth; false when memory runs out.
bool prepare_block(BmpState& s, int width, bool indexed) {
  s.stride = row_stride(width, indexed);
  s.padding = s.stride - (indexed ? std::size_t(width) : 3 * std::size_t(width));
  s.block_size = std::max(default_block_size, s.stride);
  s.lines_per_block = int(s.block_size / s.stride);
  s.current_row = s.lines_per_block - 1;
  s.block.reset(new (std::nothrow) std::uint8_t[s.block_size]());
  return s.block != nullptr;
}

PixelWord word_from_bgr(const std::uint8_t* bgr) { return make_pixel(bgr[2], bgr[1], bgr[0]); }

void put_le16(std::uint8_t* at, std::uint32_t value) {
  at[0] = std::uint8_t(value);
  at[1] = std::uint8_t(value >> 8);
}

void put_le32(std::uint8_t* at, std::uint32_t value) {
  put_le16(at, value);
  put_le16(at + 2, value >> 16);
}

std::int16_t bmp_probe(ImageFile* file, std::FILE*, const std::uint8_t* header) {
  if (header[0] != 'B' || header[1] != 'M') return 0;
  file->driver = &BmpDriver;
  return 1;
}

std::int16_t open_read(ImageFile* file, std::FILE* stream) {
  std::unique_ptr<BmpState> s(new (std::nothrow) BmpState);
  if (!s) return 0;
  s->stream = stream;

  BlockReader in;
  if (!in.attach(stream) || !in.seek(0)) return 0;
  std::uint16_t signature, planes, bits;
  std::uint32_t file_size, reserved, pixel_offset, header_size, width, height, compression;
  std::uint32_t image_size, x_resolution, y_resolution, colours_used;
  if (!in.read_le16(signature) || !in.read_le32(file_size) || !in.read_le32(reserved) ||
      !in.read_le32(pixel_offset) || !in.read_le32(header_size) || !in.read_le32(width) ||
      !in.read_le32(height) || !in.read_le16(planes) || !in.read_le16(bits) || !in.read_le32(compression) ||
      !in.read_le32(image_size) || !in.read_le32(x_resolution) || !in.read_le32(y_resolution) ||
      !in.read_le32(colours_used))
    return 0;
  // OS/2 core headers (12 bytes) lay out their fields differently; reading them as the 40-byte
  // header would give nonsense sizes.
  if (header_size < info_header_size) return 0;
  // Negative heights (rows stored top first) and sizes above the 16-bit fields are refused.
  const auto w = std::int32_t(width), h = std::int32_t(height);
  if (w <= 0 || h <= 0 || w > image_max_dimension || h > image_max_dimension) return 0;
  if ((bits != 8 && bits != 24) || compression != 0) return 0;

  const bool indexed = bits == 8;
  file->width = std::int16_t(w);
  file->height = std::int16_t(h);
  file->variant = indexed ? 1 : 0;
  s->pixel_offset = pixel_offset;
  s->table_offset = std::uint64_t(file_header_size) + header_size;
  if (!prepare_block(*s, w, indexed)) return 0;
  file->row_offset = pixel_offset;
  file->row_bytes = s->stride;

  if (indexed) {
    // A table shorter than 256 entries says so in its colours-used field; the entries behind it
    // would be pixel bytes, so they stay black. A table cut short by the end of the file too.
    const std::size_t entries = (colours_used >= 1 && colours_used < 256) ? colours_used : 256;
    std::uint8_t bytes[colour_table_size] = {};
    if (!seek_to(stream, s->table_offset)) return 0;
    const std::size_t got = std::fread(bytes, 1, entries * 4, stream);
    (void)got;
    if (std::ferror(stream)) return 0;
    for (std::size_t i = 0; i < entries; ++i) s->table[i] = word_from_bgr(bytes + 4 * i);
  }
  file->state = s.release();
  return 1;
}

std::int16_t open_write(ImageFile* file, std::FILE* stream, std::int16_t flag) {
  if (file->width <= 0 || file->height <= 0) return 0;
  std::unique_ptr<BmpState> s(new (std::nothrow) BmpState);
  if (!s) return 0;
  s->stream = stream;
  file->variant = flag;
  const bool indexed = flag != 0;
  if (!prepare_block(*s, file->width, indexed)) return 0;
  if (indexed) {
    s->reducer.reset(colour_reducer_create(file->width, 5));
    s->reduced_line.reset(new (std::nothrow) PixelWord[std::size_t(file->width)]);
    if (!s->reducer || !s->reduced_line) return 0;
  }

  // At most 98304 × 32767 bytes of rows plus headers, which a 32-bit size field holds.
  const std::uint32_t image_size = std::uint32_t(s->stride * std::size_t(file->height));
  const std::uint32_t data_start = headers_size + (indexed ? colour_table_size : 0);
  std::uint8_t h[headers_size] = {'B', 'M'};
  put_le32(h + 2, data_start + image_size);
  put_le32(h + 10, data_start);
  put_le32(h + 14, info_header_size);
  put_le32(h + 18, std::uint32_t(file->width));
  put_le32(h + 22, std::uint32_t(file->height));
  put_le16(h + 26, 1);
  put_le16(h + 28, indexed ? 8 : 24);
  put_le32(h + 30, 0);
  put_le32(h + 34, image_size);
  put_le32(h + 38, pixels_per_metre);
  put_le32(h + 42, pixels_per_metre);
  if (!seek_to(stream, 0) || std::fwrite(h, 1, sizeof h, stream) != sizeof h || std::ferror(stream)) return 0;
  file->state = s.release();
  return 1;
}

std::int16_t bmp_open(ImageFile* file, std::FILE* stream, std::int16_t flag) {
  file->state = nullptr;
  return file->mode == 1 ? open_write(file, stream, flag) : open_read(file, stream);
}

std::int16_t bmp_read_line(ImageFile* file, PixelWord* line) {
  BmpState* s = state_of(file);
  if (!s || file->mode != 0 || s->lines_done >= file->height) return 0;
  if (s->current_row == s->lines_per_block - 1) {
    // A new block: it ends with the file row of this line, and the last block of the picture
    // is shortened so that it starts at file row 0.
    const int remaining = file->height - s->lines_done - 1;
    if (remaining < s->current_row) s->current_row = remaining;
    const std::uint64_t first_row = std::uint64_t(file->height - s->lines_done - s->current_row - 1);
    // Rows that a truncated file lacks read as black, not as the previous block's pixels.
    const std::size_t length = std::size_t(s->lines_per_block) * s->stride;
    std::memset(s->block.get(), 0, s->block_size);
    if (!seek_to(s->stream, s->pixel_offset + first_row * s->stride)) return 0;
    s->block_got = std::fread(s->block.get(), 1, length, s->stream);
    if (std::ferror(s->stream)) return 0;
  }
  const std::size_t row_start = std::size_t(s->current_row) * s->stride;
  if (s->block_got < row_start + s->stride - s->padding) ++file->lines_short;
  const std::uint8_t* row = s->block.get() + row_start;
  if (file->variant == 1) {
    for (int x = 0; x < file->width; ++x) line[x] = s->table[row[x]];
  } else {
    for (int x = 0; x < file->width; ++x) line[x] = word_from_bgr(row + 3 * std::size_t(x));
  }
  s->current_row = s->current_row == 0 ? s->lines_per_block - 1 : s->current_row - 1;
  ++s->lines_done;
  return 1;
}

// Table index of a pixel word, mask byte included: its first appearance, a new entry while
// fewer than 256 are in use, else 0.
std::uint8_t colour_index(BmpState& s, PixelWord word) {
  std::uint32_t slot = (word * 2654435761u) >> 23;  // 9 bits
  for (int probes = 0; probes < lookup_slots; ++probes, slot = (slot + 1) % lookup_slots) {
    const std::uint16_t entry = s.lookup[slot];
    if (entry == 0) break;
    if (s.table[entry - 1] == word) return std::uint8_t(entry - 1);
  }
  if (s.colours >= 256) return 0;
  s.table[s.colours] = word;
  s.lookup[slot] = std::uint16_t(s.colours + 1);
  return std::uint8_t(s.colours++);
}

std::uint64_t data_start(const ImageFile* file) {
  return headers_size + (file->variant != 0 ? colour_table_size : 0);
}

std::int16_t bmp_write_line(ImageFile* file, const PixelWord* line) {
  BmpState* s = state_of(file);
  if (!s || file->mode != 1 || s->lines_done >= file->height) return 0;
  const PixelWord* source = line;
  std::uint8_t* row = s->block.get() + std::size_t(s->current_row) * s->stride;
  if (file->variant != 0) {
    colour_reducer_apply(s->reducer.get(), s->reduced_line.get(), line);
    source = s->reduced_line.get();
    for (int x = 0; x < file->width; ++x) row[x] = colour_index(*s, source[x]);
    std::memset(row + file->width, 0, s->padding);
  } else {
    for (int x = 0; x < file->width; ++x) {
      std::uint8_t* p = row + 3 * std::size_t(x);
      p[0] = std::uint8_t(pixel_blue(source[x]));
      p[1] = std::uint8_t(pixel_green(source[x]));
      p[2] = std::uint8_t(pixel_red(source[x]));
    }
    std::memset(row + 3 * std::size_t(file->width), 0, s->padding);
  }
  if (s->current_row == 0) {
    // The block is full: its row 0 holds this line, so it starts at this line's file row.
    s->current_row = s->lines_per_block - 1;
    const std::size_t length = std::size_t(s->lines_per_block) * s->stride;
    const std::uint64_t first_row = std::uint64_t(file->height - s->lines_done - 1);
    if (!seek_to(s->stream, data_start(file) + first_row * s->stride) ||
        std::fwrite(s->block.get(), 1, length, s->stream) != length || std::ferror(s->stream))
      return 0;
  } else {
    --s->current_row;
  }
  ++s->lines_done;
  return 1;
}

std::int16_t bmp_close(ImageFile* file) {
  std::unique_ptr<BmpState> s(state_of(file));
  file->state = nullptr;
  if (!s) return 0;
  bool ok = true;
  if (file->mode == 1) {
    const int pending = s->lines_per_block - 1 - s->current_row;
    if (pending > 0) {
      // The rows still held are the last lines written; the newest sits just above the rows
      // that were never written (none, when all height lines came).
      const std::size_t length = std::size_t(pending) * s->stride;
      const std::uint64_t first_row = std::uint64_t(file->height - s->lines_done);
      ok = seek_to(s->stream, data_start(file) + first_row * s->stride) &&
           std::fwrite(s->block.get() + std::size_t(s->current_row + 1) * s->stride, 1, length, s->stream) == length;
    }
    if (file->variant != 0) {
      std::uint8_t bytes[colour_table_size] = {};
      for (int i = 0; i < s->colours; ++i) {
        bytes[4 * i] = std::uint8_t(pixel_blue(s->table[i]));
        bytes[4 * i + 1] = std::uint8_t(pixel_green(s->table[i]));
        bytes[4 * i + 2] = std::uint8_t(pixel_red(s->table[i]));
      }
      ok = seek_to(s->stream, headers_size) && std::fwrite(bytes, 1, sizeof bytes, s->stream) == sizeof bytes && ok;
    }
    ok = ok && !std::ferror(s->stream);
  }
  // A failing fclose() of a written file means its last bytes did not reach the disk.
  if (std::fclose(s->stream) != 0 && file->mode == 1) ok = false;
  return ok ? 1 : 0;
}

}  // namespace

constexpr ImageDriver BmpDriver_record{"BMP", bmp_probe, bmp_open, bmp_write_line, bmp_read_line, bmp_close, "BmpDriver",
                                      nullptr, nullptr};
const ImageDriver BmpDriver = BmpDriver_record;
