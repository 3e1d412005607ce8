// quenbel-image: loads a picture the way the converter does and writes it through the image
// file library, or tells which reader takes it. It is the writing side's caller and how the
// format drivers and the decoders of today's formats are tried end to end.
//
//   quenbel-image INPUT OUTPUT [FLAG]   convert; the output format follows OUTPUT's extension
//   quenbel-image --info INPUT          print "DRIVER WIDTH HEIGHT VARIANT"
//
// For ".BMP" names --info prints "dib" as the driver and, as the bitmap driver's variant does,
// 1 for a picture that comes back with 8 bits and a colour table, 0 for one of 24 bits. For
// pictures that libavcodec decodes it prints "decoder-FORMAT" (decoder-PNG, ...) and 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "image/picture_decoder.h"
#include "image/picture_loader.h"

namespace {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2;

// One line on stderr for a picture that cannot be read, saying which reader refused it.
// The picture, or null with the loader's own account of why in `said` when it gave one ("NAME: the
// PNG decoder finds it damaged ..."; the last one).
std::unique_ptr<Dib> load(const std::string& input, std::string& said) {
  PictureLoadOptions options;
  options.warn = [&said](const std::string& text) { said = text; };
  return load_picture(input, options);
}

void cannot_read(const std::string& input, const std::string& said = {}) {
  if (!said.empty())
    std::fprintf(stderr, "quenbel-image: cannot read %s\n", said.c_str());
  else if (is_bmp_name(input))
    std::fprintf(stderr,
                 "quenbel-image: cannot read %s: missing, damaged, or a kind of Windows bitmap that is not "
                 "supported (embedded JPEG/PNG, Huffman, RLE24, 64 bits)\n",
                 input.c_str());
  else
    std::fprintf(stderr,
                 "quenbel-image: cannot read %s: missing, damaged, or not a format this program reads "
                 "(BMP, PIC, PPM, raw RGB with its .IPR size file, raw 32-bit; PNG, JPEG, TIFF, TGA, OpenEXR, "
                 "WebP, DPX)\n",
                 input.c_str());
}

void usage(std::FILE* out) {
  std::fputs(
      "usage: quenbel-image INPUT OUTPUT [FLAG]\n"
      "       quenbel-image --info INPUT\n"
      "Converts INPUT to OUTPUT (format chosen by OUTPUT's extension: BMP, PIC, PPM, RGB).\n"
      "Names ending in .BMP are read by the bitmap reader; .png, .jpg, .jpeg, .tif, .tiff, .tga, .exr,\n"
      ".webp and .dpx as quenbel reads them (most PNGs by its own reader, JPEG by libjpeg-turbo,\n"
      "WebP by libwebp, the rest by libavcodec's decoders); all others by the format drivers (and,\n"
      "when none takes the file, by the decoder its first bytes show).\n"
      "FLAG is handed to the writer: for BMP 0 writes 24 bits, nonzero 8 bits with a colour table.\n"
      "--info prints DRIVER WIDTH HEIGHT VARIANT; for .BMP names DRIVER is \"dib\" and VARIANT\n"
      "is 1 for a picture read as 8 bits with a colour table, 0 for one read as 24 bits.\n",
      out);
}

bool parse_flag(const char* text, std::int16_t& flag) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value < INT16_MIN || value > INT16_MAX) return false;
  flag = std::int16_t(value);
  return true;
}

int info(const std::string& input) {
  if (is_bmp_name(input)) {
    std::string said;
    const auto dib = load(input, said);
    if (!dib) {
      cannot_read(input, said);
      return exit_failed;
    }
    std::printf("dib %d %d %d\n", dib->width(), dib->height(), dib->bit_count() == 8 ? 1 : 0);
    return exit_ok;
  }
  if (const PictureFormat format = picture_format_for_name(input); format != PictureFormat::None) {
    std::string said;
    const auto dib = load(input, said);
    if (!dib) {
      cannot_read(input, said);
      return exit_failed;
    }
    std::printf("decoder-%s %d %d 0\n", picture_format_label(format), dib->width(), dib->height());
    return exit_ok;
  }
  ImageFile* file = image_open_read(input);
  if (file == nullptr) {
    cannot_read(input);
    return exit_failed;
  }
  std::printf("%s %d %d %d\n", file->driver->record_name, file->width, file->height, file->variant);
  image_close(file);
  return exit_ok;
}

// One line of pixel words from bitmap row y; 8-bit rows are looked up in the colour table,
// which the bitmap reader makes long enough for every index.
void row_to_words(const Dib& dib, int y, std::vector<PixelWord>& line) {
  const std::uint8_t* row = dib.row(y);
  const auto& colours = dib.colours();
  for (int x = 0; x < dib.width(); ++x) {
    if (dib.bit_count() == 8) {
      const std::size_t index = row[x];
      const RgbQuad c = index < colours.size() ? colours[index] : RgbQuad{};
      line[std::size_t(x)] = make_pixel(c.rgbRed, c.rgbGreen, c.rgbBlue);
    } else {
      const std::uint8_t* bgr = row + 3 * std::size_t(x);
      line[std::size_t(x)] = make_pixel(bgr[2], bgr[1], bgr[0]);
    }
  }
}

int convert(const std::string& input, const std::string& output, std::int16_t flag) {
  std::string said;
  const auto dib = load(input, said);
  if (!dib) {
    cannot_read(input, said);
    return exit_failed;
  }
  ImageFile* file = image_open_write(output, std::int16_t(dib->width()), std::int16_t(dib->height()), flag);
  if (file == nullptr) {
    std::fprintf(stderr,
                 "quenbel-image: cannot write %s: cannot create it, or its extension names no format that "
                 "can be written (BMP, PIC, PPM, RGB)\n",
                 output.c_str());
    return exit_failed;
  }
  std::vector<PixelWord> line(std::size_t(dib->width()));
  bool written = true;
  // The library takes the top line first; it is the last row of the bottom-up bitmap.
  for (int y = dib->height() - 1; y >= 0; --y) {
    row_to_words(*dib, y, line);
    if (image_write_line(file, line.data()) == 0) written = false;
  }
  if (image_close(file) == 0) written = false;
  if (!written) {
    std::fprintf(stderr, "quenbel-image: error while writing %s (disk full?)\n", output.c_str());
    return exit_failed;
  }
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  picture_decoder_logs_off();
  try {
    if (argc == 3 && std::strcmp(argv[1], "--info") == 0) return info(argv[2]);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      usage(stdout);
      return exit_ok;
    }
    if (argc < 3 || argc > 4 || argv[1][0] == '-') {
      usage(stderr);
      return exit_usage;
    }
    std::int16_t flag = 0;
    if (argc == 4 && !parse_flag(argv[3], flag)) {
      std::fprintf(stderr, "quenbel-image: FLAG must be an integer, not \"%s\"\n", argv[3]);
      return exit_usage;
    }
    return convert(argv[1], argv[2], flag);
  } catch (const std::bad_alloc&) {
    std::fputs("quenbel-image: out of memory\n", stderr);
    return exit_failed;
  }
}
