#pragma once
// WebP pictures read with libwebp itself, so that every sample is the one that other programs
// built on it (Pillow, ImageMagick, GIMP, browsers) decode: libavcodec's decoder brings lossy
// WebP's chroma to full size without libwebp's smooth upsampling, and its colours differ by tens
// at every sharp edge. Only picture_decoder calls it.
#include <cstdint>
#include <span>

#include "image/picture_decoder.h"

struct WebpDecodeResult {
  DecodedPicture picture;
  // An animation, which is not read here: libavcodec's decoder says what it makes of it.
  bool not_read_here = false;
};

// Never throws for bad bytes; what limits.admit throws, and std::bad_alloc, pass out.
WebpDecodeResult decode_webp(std::span<const std::uint8_t> bytes, const PictureDecodeLimits& limits);
