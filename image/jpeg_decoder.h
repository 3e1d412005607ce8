#pragma once
// JPEG pictures read with libjpeg (libjpeg-turbo) itself, so that every sample is the one that
// other programs built on it (Pillow, ImageMagick, GIMP, browsers on Linux) decode: libavcodec's
// inverse DCT differs from libjpeg's in the last bit. Only picture_decoder calls it.
#include <cstdint>
#include <span>

#include "image/picture_decoder.h"

struct JpegDecodeResult {
  DecodedPicture picture;
  // libjpeg does not read this kind of JPEG (12-bit samples, lossless): another decoder may.
  bool not_for_libjpeg = false;
};

// Never throws for bad bytes; what limits.admit throws, and std::bad_alloc, pass out.
JpegDecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const PictureDecodeLimits& limits);
