// The reader of Windows bitmap files behind read_dib_file().
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "image/dib.h"
#include "image/dib_bytes.h"
#include "image/dib_rle.h"
#include "platform/file_lookup.h"

namespace {

constexpr std::uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6;
constexpr std::size_t file_header_size = 14;
constexpr std::size_t largest_info_header = 124;  // BITMAPV5HEADER

struct FileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// One colour channel of a 16- or 32-bit pixel, given by its bit mask.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;  // largest value of the channel; 0 for a channel that is not there

  static std::optional<Channel> from_mask(std::uint32_t mask) {
    Channel c;
    if (mask == 0) return c;
    c.mask = mask;
    c.shift = unsigned(std::countr_zero(mask));
    c.max = mask >> c.shift;
    if ((c.max & (c.max + 1)) != 0) return std::nullopt;  // the bits must be contiguous
    return c;
  }
  // Scaled to 0-255 with rounding, so that a full 5-bit channel gives 255 and not 248.
  std::uint8_t value(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    if (max == 255) return std::uint8_t(v);
    return std::uint8_t((std::uint64_t(v) * 255 + max / 2) / max);
  }
};

// What the headers say about the file, checked against itself and the file size.
struct Layout {
  int width = 0;
  int height = 0;
  bool top_down = false;
  int bits = 0;
  std::uint32_t compression = bi_rgb;
  Channel red, green, blue;
  std::uint64_t palette_offset = 0;
  std::size_t palette_entries = 0;
  std::size_t palette_entry_size = 4;
  std::uint64_t pixel_offset = 0;
  std::uint64_t pixel_bytes = 0;  // what follows the pixel offset up to the end of the file
  std::size_t file_stride = 0;    // bytes per stored row of an uncompressed picture
};

bool read_at(std::FILE* stream, std::uint64_t offset, void* destination, std::size_t count) {
  if (offset > std::uint64_t(INT64_MAX)) return false;
  if (fseeko(stream, off_t(offset), SEEK_SET) != 0) return false;
  return count == 0 || std::fread(destination, 1, count, stream) == count;
}

std::optional<std::uint64_t> stream_size(std::FILE* stream) {
  if (fseeko(stream, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ftello(stream);
  if (end < 0) return std::nullopt;
  return std::uint64_t(end);
}

bool known_header_size(std::uint32_t size) {
  switch (size) {
    case 12:   // BITMAPCOREHEADER, OS/2 1.x
    case 16:   // OS/2 2.x, shortened
    case 40:   // BITMAPINFOHEADER
    case 52:   // with RGB masks
    case 56:   // with RGBA masks
    case 64:   // OS/2 2.x, full
    case 108:  // BITMAPV4HEADER
    case 124:  // BITMAPV5HEADER
      return true;
    default:
      return false;
  }
}

// The channel masks of a 16- or 32-bit picture: from the bytes after a 40-byte header, from a
// longer header, or the default layout when the picture has no bit fields.
bool read_masks(std::FILE* stream, const DibBytes& info, std::uint32_t header_size, std::uint64_t masks_after_header,
                Layout& layout) {
  // Without bit fields 16 bits are 5-5-5 and 32 bits 8-8-8 in the low three bytes.
  const std::uint32_t defaults[3] = {layout.bits == 32 ? 0xFF0000u : 0x7C00u, layout.bits == 32 ? 0xFF00u : 0x03E0u,
                                     layout.bits == 32 ? 0xFFu : 0x001Fu};
  std::uint32_t masks[3] = {defaults[0], defaults[1], defaults[2]};
  if (masks_after_header > 0) {
    std::array<std::uint8_t, 12> mask_bytes{};
    if (!read_at(stream, file_header_size + header_size, mask_bytes.data(), mask_bytes.size())) return false;
    const DibBytes m(mask_bytes);
    for (int i = 0; i < 3; ++i) masks[i] = m.le32_at(std::size_t(4 * i));
  } else if (layout.compression == bi_bitfields || layout.compression == bi_alphabitfields) {
    for (int i = 0; i < 3; ++i) masks[i] = info.le32_at(std::size_t(40 + 4 * i));
  }
  // Some writers mark bit fields and leave every mask 0; the default layout is what they hold.
  if ((masks[0] | masks[1] | masks[2]) == 0) std::copy(defaults, defaults + 3, masks);
  if (layout.bits == 16 && (masks[0] | masks[1] | masks[2]) > 0xFFFF) return false;
  const auto red = Channel::from_mask(masks[0]), green = Channel::from_mask(masks[1]),
             blue = Channel::from_mask(masks[2]);
  if (!red || !green || !blue) return false;
  layout.red = *red, layout.green = *green, layout.blue = *blue;
  return true;
}

std::optional<Layout> read_layout(std::FILE* stream) {
  const auto file_size = stream_size(stream);
  if (!file_size) return std::nullopt;

  std::array<std::uint8_t, file_header_size + 4> start{};
  if (!read_at(stream, 0, start.data(), start.size())) return std::nullopt;
  const DibBytes file_header(start);
  if (start[0] != 'B' || start[1] != 'M') return std::nullopt;
  const std::uint32_t header_size = file_header.le32_at(14);
  if (!known_header_size(header_size)) return std::nullopt;

  std::array<std::uint8_t, largest_info_header> info_bytes{};
  if (!read_at(stream, file_header_size, info_bytes.data(), header_size)) return std::nullopt;
  const DibBytes info(std::span<const std::uint8_t>(info_bytes.data(), header_size));

  Layout layout;
  const bool core = header_size == 12;
  const bool os2 = header_size == 16 || header_size == 64;
  std::int64_t width = 0, height = 0;
  std::uint16_t planes = 0;
  std::uint32_t colours_used = 0;
  if (core) {
    width = info.le16_at(4);
    height = info.le16_at(6);
    planes = info.le16_at(8);
    layout.bits = info.le16_at(10);
    layout.palette_entry_size = 3;
  } else {
    width = std::int32_t(info.le32_at(4));
    height = std::int32_t(info.le32_at(8));
    planes = info.le16_at(12);
    layout.bits = info.le16_at(14);
    layout.compression = info.le32_at(16);
    colours_used = info.le32_at(32);
  }
  if (planes != 1) return std::nullopt;
  layout.top_down = height < 0;
  if (height < 0) height = -height;
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return std::nullopt;
  layout.width = int(width);
  layout.height = int(height);

  switch (layout.bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::nullopt;
  }
  // In OS/2 2.x headers 3 means Huffman 1D and 4 RLE24; neither is read.
  std::uint64_t masks_after_header = 0;
  switch (layout.compression) {
    case bi_rgb:
      break;
    case bi_rle8:
    case bi_rle4:
      // Run-length data is always stored bottom-up.
      if (layout.bits != (layout.compression == bi_rle8 ? 8 : 4) || layout.top_down) return std::nullopt;
      break;
    case bi_bitfields:
    case bi_alphabitfields:
      if (os2 || (layout.bits != 16 && layout.bits != 32)) return std::nullopt;
      // A 40-byte header is followed by the masks; the longer headers hold them.
      if (header_size == 40) masks_after_header = layout.compression == bi_bitfields ? 12 : 16;
      break;
    default:
      return std::nullopt;
  }

  if (!read_masks(stream, info, header_size, masks_after_header, layout)) return std::nullopt;

  layout.palette_offset = file_header_size + header_size + masks_after_header;
  layout.pixel_offset = file_header.le32_at(10);
  // Pixels that would overlap the headers mean a corrupt offset.
  if (layout.pixel_offset < layout.palette_offset || layout.pixel_offset > *file_size) return std::nullopt;
  layout.pixel_bytes = *file_size - layout.pixel_offset;

  if (layout.bits <= 8) {
    // Colours used 0 means the full table. The table cannot reach into the pixels (OS/2 1.x
    // files, which have no count, are seen in the wild with short tables), and indices above
    // 2^bits cannot occur, so entries past that are not read.
    const std::size_t full = std::size_t(1) << layout.bits;
    std::uint64_t entries = (core || colours_used == 0) ? full : std::min<std::uint64_t>(colours_used, full);
    entries = std::min<std::uint64_t>(entries, (layout.pixel_offset - layout.palette_offset) / layout.palette_entry_size);
    layout.palette_entries = std::size_t(entries);
  }

  if (layout.compression == bi_rgb || layout.compression == bi_bitfields || layout.compression == bi_alphabitfields) {
    layout.file_stride = Dib::stride_for(layout.width, layout.bits);
    // Checked before anything is allocated: a header cannot ask for more than the file holds.
    if (std::uint64_t(layout.file_stride) * std::uint64_t(layout.height) > layout.pixel_bytes) return std::nullopt;
  }
  return layout;
}

std::optional<std::vector<RgbQuad>> read_palette(std::FILE* stream, const Layout& layout) {
  std::vector<std::uint8_t> bytes(layout.palette_entries * layout.palette_entry_size);
  if (!read_at(stream, layout.palette_offset, bytes.data(), bytes.size())) return std::nullopt;
  std::vector<RgbQuad> colours(layout.palette_entries);
  DibBytes in(bytes);
  for (RgbQuad& c : colours) {
    in.u8(c.rgbBlue), in.u8(c.rgbGreen), in.u8(c.rgbRed);
    if (layout.palette_entry_size == 4) in.skip(1);
  }
  return colours;
}

// Indices that point past the colour table (a short table, or a corrupt file) show as black:
// the table is lengthened to cover every index used, so no user of the bitmap reads past it.
void cover_used_indices(Dib& dib) {
  if (dib.colours().size() >= 256) return;  // a full table covers every byte
  std::size_t highest = 0;
  for (int y = 0; y < dib.height(); ++y) {
    const std::uint8_t* row = dib.row(y);
    highest = std::max<std::size_t>(highest, *std::max_element(row, row + dib.width()));
  }
  if (highest >= dib.colours().size()) {
    std::vector<RgbQuad> colours = dib.colours();
    colours.resize(highest + 1);
    dib.set_colours(std::move(colours));
  }
}

// 1, 2 and 4 bits per pixel, the leftmost pixel in the highest bits of each byte.
void widen_indices(const std::uint8_t* source, int bits, int width, std::uint8_t* destination) {
  const unsigned per_byte = 8u / unsigned(bits), mask = (1u << bits) - 1;
  for (int x = 0; x < width; ++x) {
    const unsigned byte = source[unsigned(x) / per_byte];
    const unsigned shift = 8u - unsigned(bits) * (unsigned(x) % per_byte + 1);
    destination[x] = std::uint8_t((byte >> shift) & mask);
  }
}

void convert_masked(const std::uint8_t* source, const Layout& layout, std::uint8_t* destination) {
  const bool standard32 = layout.bits == 32 && layout.red.mask == 0xFF0000 && layout.green.mask == 0xFF00 &&
                          layout.blue.mask == 0xFF;
  if (standard32) {
    for (int x = 0; x < layout.width; ++x, source += 4, destination += 3) std::memcpy(destination, source, 3);
    return;
  }
  const std::size_t step = std::size_t(layout.bits / 8);
  for (int x = 0; x < layout.width; ++x, source += step, destination += 3) {
    std::uint32_t pixel = std::uint32_t(source[0]) | (std::uint32_t(source[1]) << 8);
    if (step == 4) pixel |= (std::uint32_t(source[2]) << 16) | (std::uint32_t(source[3]) << 24);
    destination[0] = layout.blue.value(pixel);
    destination[1] = layout.green.value(pixel);
    destination[2] = layout.red.value(pixel);
  }
}

bool read_uncompressed(std::FILE* stream, const Layout& layout, Dib& dib) {
  const int height = layout.height;
  auto dib_row = [&](int file_row) { return dib.row(layout.top_down ? height - 1 - file_row : file_row); };
  if (fseeko(stream, off_t(layout.pixel_offset), SEEK_SET) != 0) return false;

  if (layout.bits == 8 || layout.bits == 24) {
    // The file's rows have the bitmap's own layout: read them straight in, the whole picture at
    // once when the order agrees.
    if (!layout.top_down) {
      if (std::fread(dib.bits(), 1, dib.image_size(), stream) != dib.image_size()) return false;
    } else {
      for (int i = 0; i < height; ++i)
        if (std::fread(dib_row(i), 1, dib.stride(), stream) != dib.stride()) return false;
    }
    dib.clear_padding();
    return true;
  }

  std::vector<std::uint8_t> row(layout.file_stride);
  for (int i = 0; i < height; ++i) {
    if (std::fread(row.data(), 1, row.size(), stream) != row.size()) return false;
    if (layout.bits < 8)
      widen_indices(row.data(), layout.bits, layout.width, dib_row(i));
    else
      convert_masked(row.data(), layout, dib_row(i));
  }
  return true;
}

}  // namespace

std::unique_ptr<Dib> read_dib_stream(std::FILE* stream, const PictureAdmission& admission) {
  if (stream == nullptr) return nullptr;
  const auto layout = read_layout(stream);
  if (!layout) return nullptr;

  std::vector<RgbQuad> colours;
  if (layout->bits <= 8) {
    auto palette = read_palette(stream, *layout);
    if (!palette) return nullptr;
    colours = std::move(*palette);
  }
  const int bit_count = layout->bits <= 8 ? 8 : 24;
  const std::uint64_t claimed = Dib::stride_for(layout->width, bit_count) * std::uint64_t(layout->height);
  if (admission.admit && !admission.admit(claimed)) return nullptr;
  if (claimed > admission.max_bytes) return nullptr;
  auto dib = Dib::create(layout->width, layout->height, bit_count, std::move(colours), admission.max_bytes);
  if (!dib) return nullptr;

  if (layout->compression == bi_rle8 || layout->compression == bi_rle4) {
    // Compressed data has no size to check in advance; it is read whole and decoded from memory.
    if (layout->pixel_bytes > std::uint64_t(SIZE_MAX)) return nullptr;
    std::vector<std::uint8_t> data(std::size_t(layout->pixel_bytes));
    if (!read_at(stream, layout->pixel_offset, data.data(), data.size())) return nullptr;
    if (!decode_dib_rle(data, layout->bits, *dib)) return nullptr;
  } else if (!read_uncompressed(stream, *layout, *dib)) {
    return nullptr;
  }
  if (layout->bits <= 8) cover_used_indices(*dib);
  return dib;
}

std::unique_ptr<Dib> read_dib_file(const std::string& path, const PictureAdmission& admission) {
  // Names written for DOS may differ from the file in letter case or use "\" separators.
  const auto existing = find_existing_file(path);
  if (!existing) return nullptr;
  std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(existing->c_str(), "rb"));
  if (!stream) return nullptr;
  return read_dib_stream(stream.get(), admission);
}
