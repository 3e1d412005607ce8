// The Windows bitmap driver's record, driven directly on a file holding the input.
#include <cstring>

#include "fuzz_image_input.h"
#include "image/drivers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_image::scratch_name("bmp.dat");
  if (!fuzz_image::put_file(path, data, size)) return 0;
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) return 0;
  std::uint8_t header[32] = {};
  std::memcpy(header, data, size < 32 ? size : 32);
  ImageFile file;
  file.name = path;
  if (BmpDriver.probe(&file, stream, header) == 0 || BmpDriver.open(&file, stream, 0) == 0) {
    if (file.state) __builtin_trap();  // a failing open must leave nothing behind
    std::fclose(stream);
    return 0;
  }
  fuzz_image::read_lines(file, [&](PixelWord* line) { return BmpDriver.read_line(&file, line) != 0; });
  BmpDriver.close(&file);
  return 0;
}
