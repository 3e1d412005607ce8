#include "image/picture_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "image/image_file.h"
#include "image/picture_decoder.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"

namespace {

// The image library's formats in the words of sniff_picture_format (raw RGB has no signature of
// its own: its size is in the "IPR" file beside it); the decoders' follow as they name them.
constexpr std::string_view library_formats_read[] = {"BMP", "PIC", "PPM (P6)", "RGB", "32-bit raw"};
constexpr PictureFormat decoder_formats_read[] = {PictureFormat::Png,     PictureFormat::Jpeg, PictureFormat::Tiff,
                                                  PictureFormat::Targa,   PictureFormat::OpenExr,
                                                  PictureFormat::WebP,    PictureFormat::Dpx};

struct ImageCloser {
  void operator()(ImageFile* file) const { image_close(file); }
};

void warn(const PictureLoadOptions& options, const std::string& text) {
  if (options.warn) options.warn(text);
}

std::string size_text(const ImageFile& image) {
  return std::to_string(image.width) + " x " + std::to_string(image.height);
}

bool admitted(const std::string& name, std::uint64_t claimed, const std::string& size,
              const PictureLoadOptions& options) {
  if (claimed > options.max_bytes) {
    warn(options, name + ": the picture claims " + (size.empty() ? std::string() : size + " pixels, ") +
                      std::to_string(claimed) + " bytes, more than the limit of " + std::to_string(options.max_bytes) +
                      " bytes a picture (QUENBEL_MAX_PICTURE_BYTES)");
    return false;
  }
  return !options.admit || options.admit(claimed);
}

void copy_line(const std::vector<PixelWord>& line, std::uint8_t* row) {
  for (const PixelWord w : line) {
    row[0] = std::uint8_t(pixel_blue(w));
    row[1] = std::uint8_t(pixel_green(w));
    row[2] = std::uint8_t(pixel_red(w));
    row += 3;
  }
}

void warn_of_missing_rows(const ImageFile& image, const std::string& name, const PictureLoadOptions& options) {
  if (image.lines_short > 0)
    warn(options, name + ": file read error: the file ends before the picture does; " +
                      std::to_string(image.lines_short) + " of its " + std::to_string(image.height) +
                      " rows are missing and left black");
}

// The library road: every line of pixel words into a new 24-bit bitmap, top line into the last
// row in memory.
std::unique_ptr<Dib> load_through_library(const std::string& name, const PictureLoadOptions& options) {
  // The handle is closed on every way out, also when an allocation below throws.
  std::unique_ptr<ImageFile, ImageCloser> image(image_open_read(name));
  if (!image) return nullptr;
  const int width = image->width, height = image->height;
  const std::string size = size_text(*image);
  // Rows stored as they are show a header that lies about the size from the file's length alone.
  if (image->row_bytes > 0 && image->file_bytes < image->row_offset + image->row_bytes) {
    warn(options, name + ": damaged: its header claims " + size + " pixels, but the file (" +
                      std::to_string(image->file_bytes) + " bytes) cannot hold one row of them");
    return nullptr;
  }
  // Drivers that give blue, green, red bytes fill the bitmap's rows themselves; the others' pixel
  // words are copied in.
  const bool bgr = image_reads_bgr_lines(image.get());
  std::vector<PixelWord> line(bgr ? 0 : std::size_t(width), 0);
  const auto read_row = [&](std::uint8_t* row) {
    if (bgr) {
      image_read_bgr_line(image.get(), row);
    } else {
      image_read_line(image.get(), line.data());
      copy_line(line, row);
    }
  };
  // Rows stored as they are go into the bitmap in a few reads, as a bitmap's own do.
  if (image->row_bytes > 0 && image_reads_bgr_pictures(image.get())) {
    if (!admitted(name, Dib::stride_for(width, 24) * std::uint64_t(height), size, options)) return nullptr;
    auto dib = Dib::create(width, height, 24, {}, options.max_bytes);
    if (!dib) return nullptr;
    // A picture that fails to read part way is kept as the driver left it, as below.
    image_read_bgr_picture(image.get(), dib->bits(), dib->stride());
    warn_of_missing_rows(*image, name, options);
    return dib;
  }
  // A compressed picture shows it when its first line already runs out of data.
  std::vector<std::uint8_t> first(std::size_t(width) * 3, 0);
  read_row(first.data());
  if (image->row_bytes == 0 && image->lines_short > 0) {
    warn(options, name + ": damaged: file read error: the file ends before the first row of its " + size +
                      " pixels");
    return nullptr;
  }
  if (!admitted(name, Dib::stride_for(width, 24) * std::uint64_t(height), size, options)) return nullptr;
  // Dib::create checks the size before it allocates, and refuses widths of 0 or less.
  auto dib = Dib::create(width, height, 24, {}, options.max_bytes);
  if (!dib) return nullptr;

  std::memcpy(dib->row(height - 1), first.data(), first.size());
  // A line that fails to read is copied as the driver left it; the picture goes on.
  for (int y = height - 2; y >= 0; --y) read_row(dib->row(y));
  warn_of_missing_rows(*image, name, options);
  return dib;
}

// The format that the first bytes of a file show.
PictureFormat format_of_contents(const std::string& name) {
  const auto existing = find_existing_file(name);
  if (!existing) return PictureFormat::None;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(existing->c_str(), "rb"), &std::fclose);
  if (!stream) return PictureFormat::None;
  std::uint8_t first[16] = {};
  const std::size_t got = std::fread(first, 1, sizeof first, stream.get());
  return picture_format_for_bytes(std::span<const std::uint8_t>(first, got));
}

// The decoder road, its claim counted as the other roads count theirs. A picture whose name says
// one format and whose first bytes another (a PNG saved as ".jpg") is read as its bytes say when
// its name's decoder refuses it.
std::unique_ptr<Dib> load_through_decoder(const std::string& name, PictureFormat format,
                                          const PictureLoadOptions& options, bool try_contents) {
  PictureDecodeLimits limits;
  limits.max_bytes = options.max_bytes;
  limits.admit = [&](std::uint64_t claimed, int width, int height) {
    return admitted(name, claimed, std::to_string(width) + " x " + std::to_string(height), options);
  };
  DecodedPicture picture = decode_picture_file(name, format, limits);
  if (!picture.dib && !picture.refused && try_contents) {
    const PictureFormat by_contents = format_of_contents(name);
    if (by_contents != PictureFormat::None && by_contents != format) {
      DecodedPicture other = decode_picture_file(name, by_contents, limits);
      if (other.dib || other.refused) picture = std::move(other);
    }
  }
  // A refused claim has said why already.
  if (!picture.dib && !picture.refused) warn(options, name + ": " + picture.problem);
  return std::move(picture.dib);
}

}  // namespace

bool is_bmp_name(std::string_view name) {
  return ends_with_ignoring_ascii_case(name, ".BMP");
}

std::unique_ptr<Dib> load_picture(const std::string& name, const PictureLoadOptions& options) {
  // Nothing else is tried for a ".BMP" name that the bitmap reader refuses.
  if (is_bmp_name(name)) {
    PictureAdmission admission;
    admission.max_bytes = options.max_bytes;
    admission.admit = [&](std::uint64_t claimed) {
      return admitted(name, claimed, "", options);
    };
    return read_dib_file(name, admission);
  }
  if (const PictureFormat format = picture_format_for_name(name); format != PictureFormat::None)
    return load_through_decoder(name, format, options, true);
  if (auto dib = load_through_library(name, options)) return dib;
  // A PNG, JPEG, ... under a name that says nothing of it, which no driver takes.
  if (const PictureFormat format = format_of_contents(name); format != PictureFormat::None)
    return load_through_decoder(name, format, options, false);
  return nullptr;
}

std::optional<std::uint64_t> parse_byte_count(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = unsigned(text[i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (i == 0) return std::nullopt;
  std::string_view unit = text.substr(i);
  int shift = 0;
  if (!unit.empty()) {
    switch (ascii_upper(unit[0])) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: break;
    }
    if (shift > 0) unit.remove_prefix(1);
    if (shift > 0 && unit.size() == 2 && ascii_upper(unit[0]) == 'I' && ascii_upper(unit[1]) == 'B') unit = {};
    if (unit.size() == 1 && ascii_upper(unit[0]) == 'B') unit = {};
    if (!unit.empty()) return std::nullopt;
  }
  if (shift > 0 && value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
  return value << shift;
}

std::uint64_t max_picture_bytes_from_environment(std::string* problem) {
  const char* text = std::getenv("QUENBEL_MAX_PICTURE_BYTES");
  if (!text || !*text) return default_max_picture_bytes;
  const auto value = parse_byte_count(text);
  if (value && *value > 0) return *value;
  if (problem)
    *problem = std::string("QUENBEL_MAX_PICTURE_BYTES=") + text +
               " is not a byte count such as 512M or 2G; the limit stays at 1G a picture";
  return default_max_picture_bytes;
}

std::string picture_formats_read() {
  std::string list;
  for (std::string_view format : library_formats_read) {
    if (!list.empty()) list += ", ";
    list += format;
  }
  for (PictureFormat format : decoder_formats_read) list += std::string(", ") + picture_format_label(format);
  return list;
}

bool picture_format_is_read(std::string_view format, std::string_view name) {
  if (is_bmp_name(name)) return format == "BMP";
  for (std::string_view read : library_formats_read)
    if (read == format) return true;
  for (PictureFormat read : decoder_formats_read)
    if (format == picture_format_label(read)) return true;
  return false;
}
