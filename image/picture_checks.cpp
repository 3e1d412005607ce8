/*
 * Turns a picture away by its size before memory is taken for its pixels, and words the reason.
 * admitted_bitmap does not check the range of the sides itself, so size_problem is to be asked
 * first. A refusal carries a problem text or, when admit declines, no text and the third field
 * set.
 */
#include "image/picture_checks.h"

DecodedPicture decode_failure(std::string problem) { return DecodedPicture{nullptr, std::move(problem)}; }

std::string size_text(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string size_problem(std::int64_t width, std::int64_t height, const PictureDecodeLimits& limits) {
  if (width < 1 || height < 1 || width > 32767 || height > 32767)
    return "the picture is " + size_text(width, height) + " pixels; 1 to 32767 on each side can be read";
  // Both sides are in range by now, so the product is positive and at most 32767 * 32767 =
  // 1073676289.
  if (std::uint64_t(width * height) > limits.max_pixels)
    return "the picture is " + size_text(width, height) + " pixels, more than the limit of " +
           std::to_string(limits.max_pixels) + " pixels";
  return {};
}

std::unique_ptr<Dib> admitted_bitmap(int width, int height, const PictureDecodeLimits& limits,
                                     DecodedPicture& refusal) {
  const std::uint64_t bitmap_bytes = Dib::stride_for(width, 24) * std::uint64_t(height);
  if (limits.admit && !limits.admit(bitmap_bytes, width, height)) {
    refusal = DecodedPicture{nullptr, {}, true};
    return nullptr;
  }
  auto dib = Dib::create(width, height, 24, {}, limits.max_bytes);
  if (!dib)
    refusal = decode_failure("the picture claims " + size_text(width, height) +
                             " pixels, more than the limit of " + std::to_string(limits.max_bytes) +
                             " bytes a picture at 24 bits");
  return dib;
}
