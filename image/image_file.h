#pragma once
// The image file library: one handle type, a constant table of six format drivers,
// and five functions that open a picture, move one line of pixel words at a time, and close it.
#include <cstdint>
#include <cstdio>
#include <string>

// One pixel: green in bits 24-31, red 16-23, blue 8-15, a transparency value in bits 0-7.
using PixelWord = std::uint32_t;

inline constexpr PixelWord make_pixel(unsigned red, unsigned green, unsigned blue, unsigned mask = 0) {
  return (PixelWord(green & 0xFF) << 24) | (PixelWord(red & 0xFF) << 16) | (PixelWord(blue & 0xFF) << 8) |
         PixelWord(mask & 0xFF);
}
inline constexpr unsigned pixel_green(PixelWord w) { return (w >> 24) & 0xFF; }
inline constexpr unsigned pixel_red(PixelWord w) { return (w >> 16) & 0xFF; }
inline constexpr unsigned pixel_blue(PixelWord w) { return (w >> 8) & 0xFF; }
inline constexpr unsigned pixel_mask(PixelWord w) { return w & 0xFF; }

struct ImageFile;

// One format driver: a constant record of its write extensions and five operations,
// called through the record in this slot order. Operations return 1 for success, 0 for failure.
struct ImageDriver {
  char names[16];  // extensions that choose the driver for writing, "RGB|PPM"; empty = probe only
  std::int16_t (*probe)(ImageFile* file, std::FILE* stream, const std::uint8_t* header32);
  std::int16_t (*open)(ImageFile* file, std::FILE* stream, std::int16_t flag);
  std::int16_t (*write_line)(ImageFile* file, const PixelWord* line);
  std::int16_t (*read_line)(ImageFile* file, PixelWord* line);
  std::int16_t (*close)(ImageFile* file);
  const char* record_name;  // "BmpDriver", shown by quenbel-image --info
};

struct ImageFile {
  const ImageDriver* driver = nullptr;
  std::int16_t mode = 0;     // 0 = reading, 1 = writing
  std::string name;          // the file name exactly as given to the open function
  std::int16_t variant = 0;  // driver-defined format flag
  std::int16_t width = 0;
  std::int16_t height = 0;
  void* state = nullptr;     // the driver's private state, owned by the driver
};

inline constexpr int image_driver_count = 6;
// In probe order: Pic555Driver, Pic888Driver, PpmRgbDriver, Raw32Driver, PicStreamDriver, BmpDriver.
extern const ImageDriver* const image_drivers[image_driver_count];

ImageFile* image_open_read(const std::string& name);
ImageFile* image_open_write(const std::string& name, std::int16_t width, std::int16_t height, std::int16_t flag);
std::int16_t image_read_line(ImageFile* file, PixelWord* line);
std::int16_t image_write_line(ImageFile* file, const PixelWord* line);
std::int16_t image_close(ImageFile* file);  // releases the handle whatever the driver answers

// The driver that image_open_write() chooses for name (the first whose list holds an extension
// equal to the name's in its first three characters, ASCII case folded), or null.
const ImageDriver* image_driver_for_name(const std::string& name);

// Width and height of every handle lie in 1-32767: the fields are 16-bit and a picture of no
// pixels has nothing to write.
inline constexpr int image_max_dimension = 32767;
