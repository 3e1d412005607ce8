#pragma once
// Set-up shared by the tests that drive the encoders directly: a picture's format as the movie
// writer hands it over, and one encoder's configuration for a four-character code.
#include <cstdint>

#include "convert/picture_format.h"
#include "convert/codec_catalogue.h"
#include "convert/codec_encoder.h"
#include "image/dib.h"
#include "tests/convert/avi_support.h"

namespace avi_test {

inline PictureFormat format_of(const Dib& dib) {
  PictureFormat f;
  f.width = dib.width();
  f.height = dib.height();
  f.bit_count = dib.bit_count();
  f.stride = std::int64_t(dib.stride());
  f.image_size = std::int64_t(dib.image_size());
  return f;
}

// One thread per encoder instance, 30 frames a second.
inline EncoderConfig config_for(const char* code, int width, int height) {
  EncoderConfig c;
  c.codec = find_codec(make_fourcc(code[0], code[1], code[2], code[3]));
  c.options = options_for(code);
  c.width = width;
  c.height = height;
  c.time_base = AVRational{1, 30};
  c.thread_count = 1;
  return c;
}

}  // namespace avi_test
