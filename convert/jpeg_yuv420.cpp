#include "convert/jpeg_yuv420.h"

namespace {

// BT.601 in 16-bit fixed point; each chroma row of weights sums to 0, the luma row to 1.
constexpr int yr = 19595, yg = 38470, yb = 7471;
constexpr int cbr = -11059, cbg = -21709, cbb = 32768;
constexpr int crr = 32768, crg = -27439, crb = -5329;

[[gnu::always_inline]] inline std::uint8_t luma(const std::uint8_t* bgr) {
  return std::uint8_t((yr * bgr[2] + yg * bgr[1] + yb * bgr[0] + (1 << 15)) >> 16);
}

// From the sums of four pixels' red, green and blue. The weights' sums of 0 keep the result at
// 0.5 or more; pure blue (for Cb) or red (for Cr) comes to 255.5, which would round to 256.
[[gnu::always_inline]] inline std::uint8_t chroma(int wr, int wg, int wb, int r, int g, int b) {
  const int v = (wr * r + wg * g + wb * b + (128 << 18) + (1 << 17)) >> 18;
  return std::uint8_t(v < 255 ? v : 255);
}

// The rows one by one, written so that the compiler vectorises each row's loop.
[[gnu::always_inline]] inline void convert_rows(const std::uint8_t* top_row, std::ptrdiff_t step, int width,
                                                int height, const Yuv420Planes& out) {
  const int pairs = width / 2;
  for (int y = 0; y < height; y += 2) {
    const bool has_second = y + 1 < height;
    const std::uint8_t* row0 = top_row + step * y;
    const std::uint8_t* row1 = has_second ? row0 + step : row0;
    std::uint8_t* luma0 = out.y + out.y_stride * y;
    for (int x = 0; x < width; ++x) luma0[x] = luma(row0 + 3 * x);
    if (has_second) {
      std::uint8_t* luma1 = luma0 + out.y_stride;
      for (int x = 0; x < width; ++x) luma1[x] = luma(row1 + 3 * x);
    }
    std::uint8_t* cb = out.cb + out.cb_stride * (y / 2);
    std::uint8_t* cr = out.cr + out.cr_stride * (y / 2);
    for (int c = 0; c < pairs; ++c) {
      const std::uint8_t* a = row0 + 6 * c;
      const std::uint8_t* b = row1 + 6 * c;
      const int sb = a[0] + a[3] + b[0] + b[3];
      const int sg = a[1] + a[4] + b[1] + b[4];
      const int sr = a[2] + a[5] + b[2] + b[5];
      cb[c] = chroma(cbr, cbg, cbb, sr, sg, sb);
      cr[c] = chroma(crr, crg, crb, sr, sg, sb);
    }
    if (width % 2 != 0) {
      const std::uint8_t* a = row0 + 6 * pairs;
      const std::uint8_t* b = row1 + 6 * pairs;
      const int sb = 2 * (a[0] + b[0]), sg = 2 * (a[1] + b[1]), sr = 2 * (a[2] + b[2]);
      cb[pairs] = chroma(cbr, cbg, cbb, sr, sg, sb);
      cr[pairs] = chroma(crr, crg, crb, sr, sg, sb);
    }
  }
}

void convert_default(const std::uint8_t* top_row, std::ptrdiff_t step, int width, int height, const Yuv420Planes& out) {
  convert_rows(top_row, step, width, height, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops for AVX2, picked at the first call where the processor has it (a function
// pointer rather than an ifunc: sanitizer builds cannot run a resolver before they start).
[[gnu::target("avx2")]] void convert_avx2(const std::uint8_t* top_row, std::ptrdiff_t step, int width, int height,
                                          const Yuv420Planes& out) {
  convert_rows(top_row, step, width, height, out);
}
#endif

}  // namespace

void bgr24_to_jpeg_yuv420(const std::uint8_t* top_row, std::ptrdiff_t step, int width, int height,
                          const Yuv420Planes& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const auto convert = __builtin_cpu_supports("avx2") ? convert_avx2 : convert_default;
  convert(top_row, step, width, height, out);
#else
  convert_default(top_row, step, width, height, out);
#endif
}
