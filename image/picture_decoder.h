#pragma once
// Pictures in today's formats (PNG, JPEG, TIFF, TGA, OpenEXR, WebP, DPX), read through
// libavcodec's decoders into a 24-bit bitmap; JPEG through libjpeg-turbo (jpeg_decoder) and still
// WebP through libwebp (webp_decoder), so that their samples are the ones other programs decode. This pair and the loader are the only image
// files that use FFmpeg; the image library's drivers do not.
//
// The picture comes out as the loader's other roads give it: 24 bits, bottom-up rows. Alpha is
// composed over black, samples deeper than 8 bits are rounded to 8, palettes and grey expanded;
// OpenEXR's linear light is clipped to 0-1 and encoded as sRGB. An orientation that the file
// records (EXIF) is not applied.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "image/dib.h"

enum class PictureFormat { None, Png, Jpeg, Tiff, Targa, OpenExr, WebP, Dpx };

// The format that a name's extension chooses: .png, .jpg, .jpeg, .tif, .tiff, .tga, .exr, .webp,
// .dpx in any letter case; None for every other name.
PictureFormat picture_format_for_name(std::string_view name);
// The format that a file's first bytes show, for a picture whose name says nothing we read;
// None when they show none of these (TGA has no signature and is never found this way).
PictureFormat picture_format_for_bytes(std::span<const std::uint8_t> first_bytes);
// "PNG", "JPEG", ... for messages.
const char* picture_format_label(PictureFormat format);

struct PictureDecodeLimits {
  std::uint64_t max_file_bytes = std::uint64_t(1) << 30;
  // Width × height the decoder may allocate for: refused before its buffers are made.
  std::uint64_t max_pixels = std::uint64_t(1) << 28;
  // The bitmap's bytes, and the decoder's own picture's, may not be more than this.
  std::uint64_t max_bytes = Dib::max_image_bytes;
  // Told the bitmap's bytes and size once the header is read, before the decoder allocates its
  // picture; false refuses the picture. What it throws passes out of decode_picture.
  std::function<bool(std::uint64_t claimed_bytes, int width, int height)> admit;
};

struct DecodedPicture {
  std::unique_ptr<Dib> dib;  // null when the picture could not be read
  std::string problem;       // then why, as a phrase: "the PNG decoder finds it damaged (...)"
  bool refused = false;      // admit said no (and problem is empty)
};

// Stops FFmpeg's own lines on stderr for the rest of the process (a tool calls it at its start;
// the converter's movie layer does the same): some of its checks log outside any decoder.
void picture_decoder_logs_off();

// Decodes one whole picture file held in memory. Never throws for bad bytes; std::bad_alloc
// passes through.
DecodedPicture decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format,
                              const PictureDecodeLimits& limits = {});
// The same for a file on disk, read in one piece after its size is checked.
DecodedPicture decode_picture_file(const std::string& path, PictureFormat format,
                                   const PictureDecodeLimits& limits = {});
