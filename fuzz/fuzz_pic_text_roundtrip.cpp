// The text-header PIC writer and reader together: pictures built from the input are written
// with every flag and must read back with the colours the variant holds (888: exact, with the
// mask's top bit; 555: the reducer's output in 5 bits per channel, mask above 250).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/colour_reducer.h"
#include "image/image_file.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                                  "/quenbel-fuzz-pic-" + std::to_string(getpid()) + ".pic";
  return path;
}

PixelWord held_by_555(PixelWord p) {
  const auto five = [](unsigned v) { return ((v >> 3) << 3) | (v >> 5); };
  return make_pixel(five(pixel_red(p)), five(pixel_green(p)), five(pixel_blue(p)), pixel_mask(p) > 250 ? 255 : 0);
}

PixelWord held_by_888(PixelWord p) { return (p & 0xFFFFFF00u) | (pixel_mask(p) >= 128 ? 0xFFu : 0u); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int width = 1 + data[0] % 64, height = 1 + data[1] % 32;
  const std::int16_t flag = std::int16_t(data[2] % 8);  // 6 and 7 copy like 0
  const std::uint8_t* bytes = data + 3;
  const std::size_t count = size - 3;
  // Pixels from the input bytes, in runs of one length (runs beyond 127 split in the 888 body).
  const std::size_t run = (bytes[0] & 1) ? 1 + bytes[1 % count] % 200 : 1;
  std::vector<PixelWord> pixels(std::size_t(width) * std::size_t(height));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t at = (i / run * 4) % count;
    PixelWord p = 0;
    for (std::size_t k = 0; k < 4; ++k) p = (p << 8) | bytes[(at + k) % count];
    pixels[i] = p;
  }

  std::srand(unsigned(size));
  ImageFile* out = image_open_write(scratch_path(), std::int16_t(width), std::int16_t(height), flag);
  if (!out) std::abort();
  for (int y = 0; y < height; ++y)
    if (image_write_line(out, pixels.data() + std::size_t(y) * std::size_t(width)) != 1) std::abort();
  if (image_close(out) != 1) std::abort();

  std::vector<PixelWord> expected(pixels.size());
  if (flag == 4) {
    for (std::size_t i = 0; i < pixels.size(); ++i) expected[i] = held_by_888(pixels[i]);
  } else {
    std::srand(unsigned(size));
    ColourReducerPtr reducer(colour_reducer_create(std::int16_t(width), flag));
    if (!reducer) std::abort();
    for (int y = 0; y < height; ++y)
      colour_reducer_apply(reducer.get(), expected.data() + std::size_t(y) * std::size_t(width),
                           pixels.data() + std::size_t(y) * std::size_t(width));
    for (PixelWord& p : expected) p = held_by_555(p);
  }

  ImageFile* in = image_open_read(scratch_path());
  if (!in || in->width != width || in->height != height) std::abort();
  std::vector<PixelWord> line(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    if (image_read_line(in, line.data()) != 1) std::abort();
    for (int x = 0; x < width; ++x)
      if (line[std::size_t(x)] != expected[std::size_t(y) * std::size_t(width) + std::size_t(x)]) std::abort();
  }
  image_close(in);
  return 0;
}
