#include "image/picture_loader.h"

#include <memory>
#include <vector>

#include "image/image_file.h"

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

struct ImageCloser {
  void operator()(ImageFile* file) const { image_close(file); }
};

// The library road: every line of pixel words into a new 24-bit bitmap, top line into the last
// row in memory.
std::unique_ptr<Dib> load_through_library(const std::string& name) {
  // The handle is closed on every way out, also when an allocation below throws.
  std::unique_ptr<ImageFile, ImageCloser> image(image_open_read(name));
  if (!image) return nullptr;
  const int width = image->width, height = image->height;
  // Dib::create checks the size before it allocates, and refuses widths of 0 or less.
  auto dib = Dib::create(width, height, 24);
  if (!dib) return nullptr;
  std::vector<PixelWord> line(std::size_t(width), 0);

  for (int y = height - 1; y >= 0; --y) {
    // A line that fails to read is copied as the driver left the buffer; the picture goes on.
    image_read_line(image.get(), line.data());
    std::uint8_t* row = dib->row(y);
    for (int x = 0; x < width; ++x, row += 3) {
      const PixelWord w = line[std::size_t(x)];
      row[0] = std::uint8_t(pixel_blue(w));
      row[1] = std::uint8_t(pixel_green(w));
      row[2] = std::uint8_t(pixel_red(w));
    }
  }
  return dib;
}

}  // namespace

bool is_bmp_name(std::string_view name) {
  if (name.size() < 4) return false;
  constexpr std::string_view bmp = ".BMP";
  for (std::size_t i = 0; i < 4; ++i)
    if (ascii_upper(name[name.size() - 4 + i]) != bmp[i]) return false;
  return true;
}

std::unique_ptr<Dib> load_picture(const std::string& name) {
  // Nothing else is tried for a ".BMP" name that the bitmap reader refuses.
  if (is_bmp_name(name)) return read_dib_file(name);
  return load_through_library(name);
}
