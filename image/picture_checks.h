#pragma once
// What every picture decoder checks of a picture's size before it allocates for it, in the same
// words whichever decoder reads the file.
#include <cstdint>
#include <memory>
#include <string>

#include "image/dib.h"
#include "image/picture_decoder.h"

DecodedPicture decode_failure(std::string problem);

// "640 x 480".
std::string size_text(std::int64_t width, std::int64_t height);

// Why a picture of this size cannot be read (1 to 32767 on each side, no more than the limit's
// pixels); empty when it can.
std::string size_problem(std::int64_t width, std::int64_t height, const PictureDecodeLimits& limits);

// The 24-bit bitmap a picture of this size is decoded into, once the limits' admit takes its
// claim. Null when it does not, or when the bitmap would pass the limit of bytes; `refusal` then
// holds what the decoder gives back.
std::unique_ptr<Dib> admitted_bitmap(int width, int height, const PictureDecodeLimits& limits,
                                     DecodedPicture& refusal);
