// The PPM and raw RGB driver's record, driven directly. The first input byte chooses the form:
// odd = raw RGB, whose side-car line is the input up to its first line feed; even = PPM. Its
// second bit chooses the reader: lines of pixel words, or (for pictures of at most 65536 pixels)
// the whole picture into a bitmap's rows, with a sentinel after them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_image_input.h"
#include "image/drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool raw = (data[0] & 1) != 0;
  const bool whole = (data[0] & 2) != 0;
  ++data, --size;
  static const std::string ppm_path = fuzz_image::scratch_name("in.ppm");
  static const std::string rgb_path = fuzz_image::scratch_name("in.rgb");
  static const std::string side_car_path = fuzz_image::scratch_name("in.IPR");
  const std::string& path = raw ? rgb_path : ppm_path;
  if (raw) {
    const std::uint8_t* eol = std::find(data, data + size, std::uint8_t('\n'));
    const std::size_t line = std::size_t(eol - data) + (eol < data + size ? 1 : 0);
    if (!fuzz_image::put_file(side_car_path, data, line)) return 0;
    data += line, size -= line;
  }
  if (!fuzz_image::put_file(path, data, size)) return 0;
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) return 0;
  std::uint8_t header[32] = {};
  std::memcpy(header, data, std::min<std::size_t>(size, 32));
  ImageFile file;
  file.name = path;
  if (PpmRgbDriver.probe(&file, stream, header) == 0 || PpmRgbDriver.open(&file, stream, 0) == 0) {
    if (file.state) __builtin_trap();
    std::fclose(stream);
    return 0;
  }
  if (whole && std::uint64_t(file.width) * std::uint64_t(file.height) <= (1u << 16)) {
    // Rows padded to four bytes, as a bitmap's are; the padding must stay as it was.
    const std::size_t stride = (std::size_t(file.width) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> bits(stride * std::size_t(file.height) + 4, 0xA5);
    PpmRgbDriver.read_bgr_picture(&file, bits.data(), stride);
    for (int y = 0; y < file.height; ++y)
      for (std::size_t i = std::size_t(file.width) * 3; i < stride; ++i)
        if (bits[std::size_t(y) * stride + i] != 0xA5) __builtin_trap();
    for (std::size_t i = bits.size() - 4; i < bits.size(); ++i)
      if (bits[i] != 0xA5) __builtin_trap();
  } else {
    fuzz_image::read_lines(file, [&](PixelWord* line) { return PpmRgbDriver.read_line(&file, line) != 0; });
  }
  PpmRgbDriver.close(&file);
  return 0;
}
