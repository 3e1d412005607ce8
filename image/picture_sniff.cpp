#include "image/picture_sniff.h"

#include <cstring>

namespace {

struct Signature {
  std::size_t offset;
  const char* bytes;  // compared for `length` bytes: signatures may hold NUL
  std::size_t length;
  const char* format;
};

// Longer and more particular signatures first: "BM" and "P6" are short enough to begin a text
// file.
constexpr Signature signatures[] = {
    {0, "\x89PNG\r\n\x1a\n", 8, "PNG"},
    {0, "\x8aMNG\r\n\x1a\n", 8, "MNG"},
    {0, "\0\0\0\x0cjP  \r\n\x87\n", 12, "JPEG 2000"},
    {0, "\xff\x4f\xff\x51", 4, "JPEG 2000"},
    {4, "ftypavif", 8, "AVIF"},
    {4, "ftypheic", 8, "HEIF"},
    {4, "ftypmif1", 8, "HEIF"},
    {0, "\xff\xd8\xff", 3, "JPEG"},
    {0, "GIF87a", 6, "GIF"},
    {0, "GIF89a", 6, "GIF"},
    {0, "II*\0", 4, "TIFF"},
    {0, "MM\0*", 4, "TIFF"},
    {0, "v/1\x01", 4, "OpenEXR"},
    {0, "SDPX", 4, "DPX"},
    {0, "XPDS", 4, "DPX"},
    {0, "8BPS", 4, "Photoshop (PSD)"},
    {0, "qoif", 4, "QOI"},
    {0, "\xff\xff\xff\xf0", 4, "32-bit raw"},
    {0, "PIC", 3, "PIC"},
    {0, "image", 5, "PIC"},
    {0, "BM", 2, "BMP"},
    {0, "P6", 2, "PPM (P6)"},
    {0, "P3", 2, "PPM (P3)"},
    {0, "P5", 2, "PGM"},
    {0, "P2", 2, "PGM"},
    {0, "P4", 2, "PBM"},
    {0, "P1", 2, "PBM"},
};

}  // namespace

const char* sniff_picture_format(const std::uint8_t* head, std::size_t size) {
  if (!head) return nullptr;
  // WebP is a RIFF form; other RIFF forms (AVI, WAVE) are no pictures.
  if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return "WebP";
  for (const Signature& s : signatures) {
    if (s.offset + s.length > size) continue;
    if (std::memcmp(head + s.offset, s.bytes, s.length) == 0) return s.format;
  }
  return nullptr;
}
