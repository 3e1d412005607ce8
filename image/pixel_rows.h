#pragma once
// Rows of red, green, blue samples turned into a bitmap's blue, green, red rows, for the drivers
// whose files store pixels that way (PPM, raw RGB, raw 32-bit).
#include <cstddef>
#include <cstdint>

// Exchanges the first and third byte of each of `pixels` 3-byte pixels, in place.
void swap_red_blue(std::uint8_t* row, std::size_t pixels);

// `pixels` 3-byte pixels red, green, blue into blue, green, red. The rows must not overlap.
void rgb_to_bgr(const std::uint8_t* source, std::uint8_t* destination, std::size_t pixels);

// `pixels` 4-byte pixels red, green, blue, mask into 3-byte pixels blue, green, red. The rows
// must not overlap.
void rgbx_to_bgr(const std::uint8_t* source, std::uint8_t* destination, std::size_t pixels);
