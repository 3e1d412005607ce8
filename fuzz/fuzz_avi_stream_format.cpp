// The AVI services over an arbitrary BITMAPINFO and arbitrary rows: a format is taken or refused
// with a code, and whatever is taken is written (and converted) without fault.
//
// Input: one byte choosing the compressor, two bytes (little-endian) giving the format's length,
// the format, then the rows. The rows are written at position 0, and again at position 2 as
// top-down rows of the same format, which makes the services convert them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/avi_file.h"

namespace {

std::int32_t le32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                      (std::uint32_t(p[3]) << 24));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const char* const handlers[] = {"DIB ", "MSVC", "MJPG", "FFV1", "cvid", "ZMBV", "HFYU"};
  const char* handler = handlers[data[0] % (sizeof handlers / sizeof handlers[0])];
  const std::size_t format_size = std::min<std::size_t>(size - 3, std::size_t(data[1] | (data[2] << 8)));
  std::vector<std::uint8_t> format(data + 3, data + 3 + format_size);
  const std::uint8_t* rows = data + 3 + format_size;
  const std::size_t rows_size = size - 3 - format_size;
  // Encoders set up buffers for the whole picture before a row is written: keep those small so
  // the run measures the services, not the memory limit.
  if (format.size() >= 12 && std::strcmp(handler, "DIB ") != 0) {
    const std::int64_t w = le32(&format[4]), h = le32(&format[8]);
    if (w > 512 || h > 512 || h < -512) return 0;
  }

  AVIFileInit();
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, compressed = nullptr;
  if (AVIFileOpen(&file, "/dev/null", OF_WRITE | OF_CREATE, nullptr) != 0) std::abort();
  AVISTREAMINFO info;
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 30;
  if (AVIFileCreateStream(file, &raw, &info) != 0) std::abort();
  CompressOptions options;
  options.fccHandler = make_fourcc(handler[0], handler[1], handler[2], handler[3]);
  options.dwQuality = 6500;
  if (AVIMakeCompressedStream(&compressed, raw, &options, nullptr) != 0) std::abort();

  if (AVIStreamSetFormat(compressed, 0, format.data(), std::int32_t(format.size())) == 0) {
    AVIStreamWrite(compressed, 0, 1, rows, std::int32_t(rows_size), AVIIF_KEYFRAME, nullptr, nullptr);
    if (format.size() >= 12) {
      const std::uint32_t flipped = 0u - std::uint32_t(le32(&format[8]));  // no overflow at INT32_MIN
      for (int i = 0; i < 4; ++i) format[8 + i] = std::uint8_t(flipped >> (8 * i));
      if (AVIStreamSetFormat(compressed, 2, format.data(), std::int32_t(format.size())) == 0)
        AVIStreamWrite(compressed, 2, 1, rows, std::int32_t(rows_size), AVIIF_KEYFRAME, nullptr, nullptr);
    }
  }
  AVIStreamRelease(raw);
  AVIStreamRelease(compressed);
  AVIFileRelease(file);
  AVIFileExit();
  return 0;
}
