#include "image/pixel_rows.h"

#include <array>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

void swap_red_blue_default(std::uint8_t* row, std::size_t pixels) {
  for (std::uint8_t* const end = row + 3 * pixels; row < end; row += 3) std::swap(row[0], row[2]);
}

void rgb_to_bgr_default(const std::uint8_t* source, std::uint8_t* destination, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x, source += 3, destination += 3) {
    destination[0] = source[2];
    destination[1] = source[1];
    destination[2] = source[0];
  }
}

void rgbx_to_bgr_default(const std::uint8_t* source, std::uint8_t* destination, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x, source += 4, destination += 3) {
    destination[0] = source[2];
    destination[1] = source[1];
    destination[2] = source[0];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// One byte shuffle moves five pixels (15 bytes) at a time; the 16th byte maps onto itself. Each
// step's bytes are loaded before the step before it stores: a load of bytes just stored would
// wait for the store (no forwarding across the overlap), which cost four times the shuffles.
[[gnu::target("ssse3")]] void swap_red_blue_ssse3(std::uint8_t* row, std::size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  // A step touches 16 bytes, so it needs 6 pixels left.
  if (pixels >= 6) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    for (; pixels >= 11; pixels -= 5, row += 15) {
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 15));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_shuffle_epi8(v, order));
      v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_shuffle_epi8(v, order));
    pixels -= 5;
    row += 15;
  }
  swap_red_blue_default(row, pixels);
}

// Five pixels a step, as above; the 16th byte stored is overwritten by the next step's first.
[[gnu::target("ssse3")]] void rgb_to_bgr_ssse3(const std::uint8_t* source, std::uint8_t* destination,
                                               std::size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  for (; pixels >= 6; pixels -= 5, source += 15, destination += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_shuffle_epi8(v, order));
  }
  rgb_to_bgr_default(source, destination, pixels);
}

// Four pixels in, twelve bytes out; the store writes 16, so it runs while the four bytes past
// them belong to pixels still to come.
[[gnu::target("ssse3")]] void rgbx_to_bgr_ssse3(const std::uint8_t* source, std::uint8_t* destination,
                                                std::size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  for (; pixels >= 6; pixels -= 4, source += 16, destination += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_shuffle_epi8(v, order));
  }
  rgbx_to_bgr_default(source, destination, pixels);
}

// With byte permutes across 64 bytes, 21 pixels (63 bytes) a step, the 64th byte onto itself;
// the rest as above. A step touches 64 bytes, so it needs 22 pixels left.
constexpr std::array<std::uint8_t, 64> wide_order() {
  std::array<std::uint8_t, 64> order{};
  for (unsigned k = 0; k < 63; ++k) order[k] = std::uint8_t(k / 3 * 3 + 2 - k % 3);
  order[63] = 63;
  return order;
}
constexpr std::array<std::uint8_t, 64> wide_swap = wide_order();

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void swap_red_blue_vbmi(std::uint8_t* row, std::size_t pixels) {
  const __m512i order = _mm512_loadu_si512(wide_swap.data());
  if (pixels >= 22) {
    __m512i v = _mm512_loadu_si512(row);
    for (; pixels >= 43; pixels -= 21, row += 63) {
      const __m512i next = _mm512_loadu_si512(row + 63);
      _mm512_storeu_si512(row, _mm512_maskz_permutexvar_epi8(~__mmask64(0), order, v));
      v = next;
    }
    _mm512_storeu_si512(row, _mm512_maskz_permutexvar_epi8(~__mmask64(0), order, v));
    pixels -= 21;
    row += 63;
  }
  swap_red_blue_ssse3(row, pixels);
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void rgb_to_bgr_vbmi(const std::uint8_t* source,
                                                                  std::uint8_t* destination, std::size_t pixels) {
  const __m512i order = _mm512_loadu_si512(wide_swap.data());
  for (; pixels >= 22; pixels -= 21, source += 63, destination += 63)
    _mm512_storeu_si512(destination, _mm512_maskz_permutexvar_epi8(~__mmask64(0), order, _mm512_loadu_si512(source)));
  rgb_to_bgr_ssse3(source, destination, pixels);
}

bool has_byte_permutes() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

#endif

}  // namespace

// Picked at the first call where the processor has SSSE3 (a function pointer rather than an
// ifunc: sanitizer builds cannot run a resolver before they start).
void swap_red_blue(std::uint8_t* row, std::size_t pixels) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const auto swap = has_byte_permutes()                ? swap_red_blue_vbmi
                           : __builtin_cpu_supports("ssse3") ? swap_red_blue_ssse3
                                                             : swap_red_blue_default;
  swap(row, pixels);
#else
  swap_red_blue_default(row, pixels);
#endif
}

void rgb_to_bgr(const std::uint8_t* source, std::uint8_t* destination, std::size_t pixels) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const auto convert = has_byte_permutes()                ? rgb_to_bgr_vbmi
                              : __builtin_cpu_supports("ssse3") ? rgb_to_bgr_ssse3
                                                                : rgb_to_bgr_default;
  convert(source, destination, pixels);
#else
  rgb_to_bgr_default(source, destination, pixels);
#endif
}

void rgbx_to_bgr(const std::uint8_t* source, std::uint8_t* destination, std::size_t pixels) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const auto convert = __builtin_cpu_supports("ssse3") ? rgbx_to_bgr_ssse3 : rgbx_to_bgr_default;
  convert(source, destination, pixels);
#else
  rgbx_to_bgr_default(source, destination, pixels);
#endif
}
