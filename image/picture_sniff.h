#pragma once
// The picture format a file's first bytes show, for messages about a picture that no reader
// takes. Only the bytes decide, never the name: a PNG saved as "walk001.BMP" is told as PNG.
#include <cstddef>
#include <cstdint>

// Bytes a caller should read from the start of the file: enough for every signature here.
inline constexpr std::size_t picture_sniff_bytes = 16;

// "PNG", "JPEG", "GIF", "TIFF", "WebP", "BMP", ... for the first `size` bytes at `head`; null
// when they match no signature known here (or are too few to tell).
const char* sniff_picture_format(const std::uint8_t* head, std::size_t size);
