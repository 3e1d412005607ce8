#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "image/dib.h"

// The pixels one picture may claim unless told otherwise: a 16384 x 16384 picture of 24 bits.
inline constexpr std::uint64_t default_max_picture_bytes = std::uint64_t(1) << 30;

struct PictureLoadOptions {
  // A picture whose header claims more pixel bytes than this is refused before anything is
  // allocated for it.
  std::uint64_t max_bytes = default_max_picture_bytes;
  // Told, with the claimed bytes, just before the picture is allocated; false refuses the picture.
  // It may also throw; what it throws passes out of load_picture.
  std::function<bool(std::uint64_t claimed_bytes)> admit;
  // One line for each picture refused as damaged or over the limit, or read only in part (the
  // rows a truncated file lacks are black); the text names the file.
  std::function<void(const std::string& text)> warn;
};

// A picture file in, a bitmap out, or null. Names ending in ".BMP" (any case) take the bitmap
// reader and keep their format; names of today's formats (.png, .jpg, .tif, .tga, .exr, .webp,
// .dpx: see picture_decoder.h) go through libavcodec's decoders into 24 bits; every other name
// goes through the image file library into 24 bits, and when no driver takes it, through the
// decoder that its first bytes show (a PNG named ".pic").
// A picture whose file cannot hold one row of what its header claims is refused as damaged.
// Running out of memory is not turned into null: std::bad_alloc reaches the caller.
std::unique_ptr<Dib> load_picture(const std::string& name, const PictureLoadOptions& options = {});

// True when `name` takes the bitmap reader: at least four characters, the last four ".BMP"
// with the letters compared without regard to ASCII case.
bool is_bmp_name(std::string_view name);

// A byte count as a user writes it: decimal digits with an optional K, M or G (powers of 1024,
// either case, an optional "B" or "iB" after it): "1073741824", "512M", "2GiB". Null otherwise.
std::optional<std::uint64_t> parse_byte_count(std::string_view text);

// The per-picture limit: QUENBEL_MAX_PICTURE_BYTES when it holds a byte count above 0, else
// default_max_picture_bytes. `problem` (when given) says why a value that is set was not used.
std::uint64_t max_picture_bytes_from_environment(std::string* problem = nullptr);

// The formats pictures are read in, as sniff_picture_format names them, for messages: "BMP, PIC,
// PPM (P6), RGB, 32-bit raw, PNG, JPEG, TIFF, TGA, OpenEXR, WebP, DPX".
std::string picture_formats_read();
// Whether a picture in `format` (a sniff_picture_format name) is read under the name `name`:
// ".BMP" names are read as Windows bitmaps only.
bool picture_format_is_read(std::string_view format, std::string_view name);
