// The decoder road for today's formats: the first input byte chooses the decoder (PNG, JPEG,
// TIFF, TGA, OpenEXR, WebP, DPX), the rest is the file. Pictures are capped at 65536 pixels so
// that a header claiming a large size is refused at once and runs stay fast.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/picture_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bool quiet = [] {
    picture_decoder_logs_off();
    return true;
  }();
  (void)quiet;
  static constexpr PictureFormat formats[] = {PictureFormat::Png,     PictureFormat::Jpeg, PictureFormat::Tiff,
                                              PictureFormat::Targa,   PictureFormat::OpenExr,
                                              PictureFormat::WebP,    PictureFormat::Dpx};
  PictureDecodeLimits limits;
  limits.max_pixels = 1 << 16;
  limits.max_file_bytes = 1 << 20;
  const DecodedPicture picture =
      decode_picture(std::span<const std::uint8_t>(data + 1, size - 1), formats[data[0] % 7], limits);
  // A picture comes with no reason, a refusal with one.
  if (picture.dib ? !picture.problem.empty() : picture.problem.empty()) __builtin_trap();
  if (picture.dib && (picture.dib->bit_count() != 24 || picture.dib->width() < 1)) __builtin_trap();
  return 0;
}
