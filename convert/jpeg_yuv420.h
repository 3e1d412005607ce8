#pragma once
// 24-bit rows to the YCbCr 4:2:0 of JPEG files: full range, BT.601 weights, each chroma sample the
// mean of its 2 x 2 block (centred, as JPEG places chroma). Motion JPEG needs it at every picture,
// and libswscale's general path takes several times as long for it.
#include <cstddef>
#include <cstdint>

struct Yuv420Planes {
  std::uint8_t* y;
  std::ptrdiff_t y_stride;
  std::uint8_t* cb;
  std::ptrdiff_t cb_stride;
  std::uint8_t* cr;
  std::ptrdiff_t cr_stride;
};

// `top_row` holds the picture's top line (blue, green, red bytes), `step` is the distance to the
// line below (negative for a bitmap stored bottom line first). The planes hold width x height
// luma samples and (width + 1) / 2 x (height + 1) / 2 of each chroma; an odd last column or row
// stands in for its missing neighbour.
void bgr24_to_jpeg_yuv420(const std::uint8_t* top_row, std::ptrdiff_t step, int width, int height,
                          const Yuv420Planes& out);
