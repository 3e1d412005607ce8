/*
 * Reads a PNG held in memory into a 24-bit bitmap in one pass: walk and check the chunks, check
 * the size, obtain the bitmap, inflate the image data whole, then undo and convert it a line at a
 * time. Up to the end of the chunk walk nothing of the picture's size exists, so each refusal
 * there hands the file on through not_read_here. From the size check on, a refusal is final and
 * carries its reason in the result's picture. The inflated lines and joined chunks live in buffers
 * kept per thread, which the next picture on that thread uses again.
 */
#include "image/png_decoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "image/picture_checks.h"
#include "image/pixel_rows.h"

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor and one buffer for the inflated rows per loader thread: a 1080p picture's
// rows are 6 MB, and a fresh allocation each time costs a page fault per 4 KB.
struct ThreadScratch {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
  std::unique_ptr<std::uint8_t[]> rows;
  std::size_t rows_size = 0;
  std::vector<std::uint8_t> joined;  // IDAT chunks joined when there are several

  // Kept between pictures only up to this size; a larger picture's buffer is let go after it.
  static constexpr std::size_t kept_bytes = std::size_t(64) << 20;

  // Grows only, and leaves the contents unset: a reused buffer still holds an earlier picture's
  // lines, so the caller has to fill all of it. The old buffer goes before the new one is made, so
  // the two never take memory together, and rows_size is 0 meanwhile so that a throwing new leaves
  // the pair consistent.
  std::uint8_t* rows_of(std::size_t size) {
    if (size > rows_size) {
      rows.reset();
      rows_size = 0;
      rows.reset(new std::uint8_t[size]);
      rows_size = size;
    }
    return rows.get();
  }
  void trim() {
    if (rows_size > kept_bytes) rows.reset(), rows_size = 0;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    if (joined.capacity() > kept_bytes) std::vector<std::uint8_t>().swap(joined);
  }
};

ThreadScratch& scratch() {
  thread_local ThreadScratch s;
  // Made on a thread's first use. When the allocation fails the thread's scratch stays usable, and
  // the next call tries again.
  if (!s.decompressor) {
    s.decompressor.reset(libdeflate_alloc_decompressor());
    if (!s.decompressor) throw std::bad_alloc();
  }
  return s;
}

// For 16-bit RGBA 100 pixels wide: channels 4, pixel 8, row 800.
struct Header {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour_type = 0;
  int channels = 0;       // samples a pixel
  std::size_t pixel = 0;  // bytes a pixel: the filters' distance
  std::size_t row = 0;    // bytes a row, without its filter byte
};

// A palette pixel counts as one sample, its index. 0 marks a type that does not exist, which
// decode_png refuses.
int channels_of(int colour_type) {
  switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Undoes one row's filter in place. `prior` is the row above, already undone (null for the first).
bool unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior, std::size_t size, std::size_t bpp) {
  // Filters work on bytes modulo 256, not on samples, also at 16 bits. Going left to right
  // matters: row[i - bpp] must already be undone when row[i] needs it. The first bpp bytes have no
  // left neighbour, which counts as 0.
  switch (type) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < size; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2:
      if (prior)
        for (std::size_t i = 0; i < size; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      return true;
    case 3:
      if (!prior) {
        for (std::size_t i = bpp; i < size; ++i) row[i] = std::uint8_t(row[i] + (row[i - bpp] >> 1));
        return true;
      }
      for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + (prior[i] >> 1));
      // The sum is formed as int, so it does not wrap before the halving: 200 and 100 give 150.
      for (std::size_t i = bpp; i < size; ++i) row[i] = std::uint8_t(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      return true;
    case 4:
      if (!prior) {  // the row above counts as zeros: Paeth is then the left byte
        for (std::size_t i = bpp; i < size; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
        return true;
      }
      // With left and upper left both 0, the Paeth choice is the byte above.
      for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
      for (std::size_t i = bpp; i < size; ++i) {
        const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
        // Distances of a, b and c from the estimate a + b - c, with the estimate cancelled out.
        // For a = 100, b = 120, c = 110 they are 10, 10 and 0, so c is taken. Ties go to a, then
        // b; another order would decode different pixels.
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
        row[i] = std::uint8_t(row[i] + predicted);
      }
      return true;
    default: return false;
  }
}

// Rounded 16-bit to 8-bit (ImageMagick's rounding), and colour times alpha over black, as the
// other PNG road gives them.
inline std::uint8_t round16(unsigned v) { return std::uint8_t((v * 510u + 65535u) / 131070u); }
// Doubling both sides lets half the divisor be added in whole numbers, so the quotient rounds to
// nearest: 200 at alpha 128 is 51455 / 510 = 100.
inline std::uint8_t over8(unsigned v, unsigned a) { return std::uint8_t((v * a * 2 + 255) / 510); }
// Multiplies by alpha and narrows to 8 bits in one division, so rounding happens once. The
// products pass 32 bits, hence the 64-bit arguments.
inline std::uint8_t over16(std::uint64_t v, std::uint64_t a) {
  constexpr std::uint64_t den = std::uint64_t(65535) * 65535;
  return std::uint8_t((v * a * 255 * 2 + den) / (2 * den));
}

// One undone row into the bitmap's blue, green, red.
void convert_row(const Header& h, const std::uint8_t* in, std::uint8_t* out,
                 const std::array<std::array<std::uint8_t, 3>, 256>& palette) {
  const std::uint32_t w = h.width;
  // The header check lets through only depths 8 and 16, and no palette at 16, so what falls past
  // this block is 16-bit grey or RGB, with or without alpha.
  if (h.depth == 8) {
    switch (h.colour_type) {
      case 0:
        for (std::uint32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
        return;
      case 2: rgb_to_bgr(in, out, w); return;  // the row kind renderers write most
      case 3:
        for (std::uint32_t x = 0; x < w; ++x, out += 3) std::memcpy(out, palette[in[x]].data(), 3);
        return;
      case 4:
        for (std::uint32_t x = 0; x < w; ++x, in += 2, out += 3) out[0] = out[1] = out[2] = over8(in[0], in[1]);
        return;
      case 6:
        for (std::uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
          const unsigned a = in[3];
          out[0] = over8(in[2], a);
          out[1] = over8(in[1], a);
          out[2] = over8(in[0], a);
        }
        return;
    }
    return;
  }
  // PNG stores 16-bit samples high byte first.
  auto sample = [](const std::uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; };
  switch (h.colour_type) {
    case 0:
      for (std::uint32_t x = 0; x < w; ++x, in += 2, out += 3) out[0] = out[1] = out[2] = round16(sample(in));
      return;
    case 2:
      for (std::uint32_t x = 0; x < w; ++x, in += 6, out += 3) {
        out[0] = round16(sample(in + 4));
        out[1] = round16(sample(in + 2));
        out[2] = round16(sample(in));
      }
      return;
    case 4:
      for (std::uint32_t x = 0; x < w; ++x, in += 4, out += 3) out[0] = out[1] = out[2] = over16(sample(in), sample(in + 2));
      return;
    case 6:
      for (std::uint32_t x = 0; x < w; ++x, in += 8, out += 3) {
        const unsigned a = sample(in + 6);
        out[0] = over16(sample(in + 4), a);
        out[1] = over16(sample(in + 2), a);
        out[2] = over16(sample(in), a);
      }
      return;
  }
}

std::string damaged(const char* reason) {
  return std::string("the PNG decoder finds it damaged or not a PNG picture (") + reason + ")";
}

}  // namespace

PngDecodeResult decode_png(std::span<const std::uint8_t> bytes, const PictureDecodeLimits& limits) {
  PngDecodeResult result;
  auto elsewhere = [] {
    PngDecodeResult other;
    other.not_read_here = true;
    return other;
  };
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || !std::equal(std::begin(signature), std::end(signature), bytes.begin())) return elsewhere();

  // The chunks, each checked against its CRC, before anything of the picture's size is made.
  Header h;
  bool have_header = false, ended = false, have_palette = false;
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  std::array<std::uint8_t, 256> palette_alpha;
  palette_alpha.fill(255);
  std::vector<std::span<const std::uint8_t>> data;
  std::size_t data_size = 0;
  std::size_t at = 8;
  while (!ended) {
    // 12 bytes are a chunk's length, type and CRC. `at` never passes the end, because each step
    // was checked against what remained, so the subtraction cannot wrap. A file without IEND
    // leaves here.
    if (bytes.size() - at < 12) return elsewhere();
    const std::uint32_t length = be32(&bytes[at]);
    if (length > bytes.size() - at - 12) return elsewhere();
    const std::uint8_t* type = &bytes[at + 4];
    const std::uint8_t* body = type + 4;
    if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) return elsewhere();
    auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
    // The header has to come first, since the chunks after it are judged by its colour type.
    if (!have_header && !is("IHDR")) return elsewhere();
    if (is("IHDR")) {
      if (have_header || length != 13) return elsewhere();
      h.width = be32(body);
      h.height = be32(body + 4);
      h.depth = body[8];
      h.colour_type = body[9];
      // Compression and filter method 0, not interlaced.
      if (body[10] != 0 || body[11] != 0 || body[12] != 0) return elsewhere();
      h.channels = channels_of(h.colour_type);
      if (h.channels == 0) return elsewhere();
      if (!(h.depth == 8 || (h.depth == 16 && h.colour_type != 3))) return elsewhere();
      have_header = true;
    } else if (is("PLTE")) {
      if (length % 3 != 0 || length > 768) return elsewhere();
      for (std::uint32_t i = 0; i < length / 3; ++i)
        palette[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2]};
      have_palette = true;
    } else if (is("tRNS")) {
      // A colour key on grey or RGB is left to the other decoder.
      if (h.colour_type != 3 || length > 256) return elsewhere();
      // The table may be shorter than the palette; entries past it keep the 255 set above and stay
      // opaque.
      std::copy(body, body + length, palette_alpha.begin());
    } else if (is("IDAT")) {
      // Only views into `bytes` are kept, in file order, as the chunks together form one zlib
      // stream.
      data.emplace_back(body, length);
      data_size += length;
    } else if (is("IEND")) {
      ended = true;
    } else if ((type[0] & 0x20) == 0) {
      return elsewhere();  // a critical chunk this reader does not know
    }
    at += std::size_t(length) + 12;
  }
  if (!have_header || data.empty() || (h.colour_type == 3 && !have_palette)) return elsewhere();

  const std::uint32_t width = h.width, height = h.height;
  if (std::string problem = size_problem(width, height, limits); !problem.empty()) {
    result.picture = decode_failure(std::move(problem));
    return result;
  }
  h.pixel = std::size_t(h.channels) * std::size_t(h.depth / 8);
  h.row = h.pixel * width;
  const std::uint64_t raw_size = std::uint64_t(height) * (h.row + 1);
  // Counts the inflated lines with their filter bytes, not the bitmap: 1920 x 1080 RGB is 5761 *
  // 1080 = 6221880. 16-bit RGBA takes 8 bytes a pixel here against 3 in the bitmap, so this buffer
  // needs its own check.
  if (raw_size > limits.max_bytes) {
    result.picture = decode_failure("the picture claims " + size_text(width, height) + " pixels, " + std::to_string(raw_size) +
                             " bytes as decoded, more than the limit of " + std::to_string(limits.max_bytes) +
                             " bytes a picture");
    return result;
  }
  auto dib = admitted_bitmap(int(width), int(height), limits, result.picture);
  if (!dib) return result;

  ThreadScratch& s = scratch();
  // Trims on every way out, exceptions included, so an outsized buffer does not outlive its
  // picture.
  struct Trim {
    ThreadScratch& s;
    ~Trim() { s.trim(); }
  } trim{s};
  const std::uint8_t* compressed = data[0].data();
  // The inflater wants its input in one piece; a single chunk is read where it lies, without a
  // copy.
  if (data.size() > 1) {
    s.joined.clear();
    s.joined.reserve(data_size);
    for (const auto& part : data) s.joined.insert(s.joined.end(), part.begin(), part.end());
    compressed = s.joined.data();
  }
  std::uint8_t* raw = s.rows_of(std::size_t(raw_size));
  // The whole stream inflates to exactly the rows; its Adler-32 is checked on the way.
  const libdeflate_result inflated =
      libdeflate_zlib_decompress(s.decompressor.get(), compressed, data_size, raw, std::size_t(raw_size), nullptr);
  // No pointer for the actual size was passed, so too few bytes is an error rather than a success.
  // Past this point every byte of `raw` is this picture's, which the loop below relies on.
  if (inflated != LIBDEFLATE_SUCCESS) {
    result.picture = decode_failure(damaged(inflated == LIBDEFLATE_SHORT_OUTPUT ? "its image data ends before its last line"
                                     : inflated == LIBDEFLATE_INSUFFICIENT_SPACE
                                         ? "its image data holds more than its lines"
                                         : "its image data does not inflate"));
    return result;
  }

  // Alpha is applied once per entry instead of once per pixel, and 2 - c turns the order to blue,
  // green, red: {200, 100, 50} at alpha 128 becomes {25, 50, 100}.
  std::array<std::array<std::uint8_t, 3>, 256> colours{};
  if (h.colour_type == 3)
    for (std::size_t i = 0; i < 256; ++i)
      for (std::size_t c = 0; c < 3; ++c) colours[i][2 - c] = over8(palette[i][c], palette_alpha[i]);
  const std::uint8_t* prior = nullptr;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each line is its filter byte and then h.row bytes. The file's top line goes to the bitmap's
    // last row index.
    std::uint8_t* line = raw + std::size_t(y) * (h.row + 1);
    if (!unfilter(line[0], line + 1, prior, h.row, h.pixel)) {
      result.picture = decode_failure(damaged("a line has a filter type that does not exist"));
      return result;
    }
    // Palette indices past the table's end read as black, as libavcodec's table is zero there.
    convert_row(h, line + 1, dib->row(int(height - 1 - y)), colours);
    // Points past the filter byte at the undone bytes, which convert_row only reads; the next
    // line's filter needs them intact.
    prior = line + 1;
  }
  result.picture = DecodedPicture{std::move(dib), {}};
  return result;
}
