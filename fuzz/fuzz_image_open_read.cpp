// The whole driver table through image_open_read. The first input byte chooses the file's
// extension, since two drivers look at the name: .dat, .ppm, .rgb (with a side-car of 16 × 16),
// .pic, .bmp.
#include "fuzz_image_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const leaves[] = {"in.dat", "in.ppm", "in.rgb", "in.pic", "in.bmp"};
  const std::string path = fuzz_image::scratch_name(leaves[data[0] % 5]);
  static const bool side_car_written = [] {
    const char line[] = "16 16 0 0\n";
    return fuzz_image::put_file(fuzz_image::scratch_name("in.IPR"), reinterpret_cast<const std::uint8_t*>(line),
                                sizeof line - 1);
  }();
  (void)side_car_written;
  if (!fuzz_image::put_file(path, data + 1, size - 1)) return 0;
  ImageFile* file = image_open_read(path);
  if (!file) return 0;
  fuzz_image::read_lines(*file, [&](PixelWord* line) { return image_read_line(file, line) != 0; });
  image_close(file);
  return 0;
}
