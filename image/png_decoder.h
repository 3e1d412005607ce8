#pragma once
// The PNG pictures renderers and paint programs write most (not interlaced; 8-bit grey, RGB,
// palette, grey + alpha, RGBA; 16-bit grey, RGB and their alpha forms) read by a reader of our
// own over libdeflate, whose inflate and checksums are about twice as fast as zlib's, which
// libavcodec's PNG decoder uses. Only picture_decoder calls it; the pixels are the ones that
// decoder gives (alpha over black, 16-bit samples rounded to 8).
#include <cstdint>
#include <span>

#include "image/picture_decoder.h"

struct PngDecodeResult {
  DecodedPicture picture;
  // Not one of the kinds read here (interlaced, 1, 2 or 4 bits, a colour key), or a fault in the
  // chunks found before anything was claimed: libavcodec's decoder takes it and gives its reason.
  bool not_read_here = false;
};

// Never throws for bad bytes; what limits.admit throws, and std::bad_alloc, pass out.
PngDecodeResult decode_png(std::span<const std::uint8_t> bytes, const PictureDecodeLimits& limits);
