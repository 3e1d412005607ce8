#pragma once
// The image file library: one handle type, a constant table of six format drivers,
// and five functions that open a picture, move one line of pixel words at a time, and close it.
#include <cstddef>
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
  // Optional, null where a driver has none: the next line as blue, green, red bytes (3 x width),
  // the very pixels read_line gives with the transparency value dropped. Readers that build
  // bitmap rows take it in read_line's place and skip the round trip through pixel words. It
  // writes the whole row also when it fails (what it could not read is black).
  std::int16_t (*read_bgr_line)(ImageFile* file, std::uint8_t* row);
  // Optional, null where a driver has none: every line not read yet, as read_bgr_line would give
  // them one by one (the same bytes, the same lines_short), into the rows of a bottom-up bitmap:
  // the top line into `bits + (height - 1) * stride`. Drivers whose rows lie in the file as they
  // are read them in a few large reads straight into the bitmap, with no copy between.
  std::int16_t (*read_bgr_picture)(ImageFile* file, std::uint8_t* bits, std::size_t stride);
};

struct ImageFile {
  const ImageDriver* driver = nullptr;
  std::int16_t mode = 0;     // 0 = reading, 1 = writing
  std::string name;          // the file name exactly as given to the open function
  std::int16_t variant = 0;  // driver-defined format flag
  std::int16_t width = 0;
  std::int16_t height = 0;
  void* state = nullptr;     // the driver's private state, owned by the driver
  int lines_done = 0;        // lines moved by image_read_line / image_write_line, at most height
  // Reading: lines read so far that the file did not hold in full (their missing pixels black).
  int lines_short = 0;
  // Reading: the file's size, and for formats that store rows uncompressed where the rows start
  // and the bytes each row takes (row_bytes 0 for compressed formats), so that a reader can
  // tell a header that claims more than its file holds before it allocates the picture.
  std::uint64_t file_bytes = 0;
  std::uint64_t row_offset = 0;
  std::uint64_t row_bytes = 0;
};

inline constexpr int image_driver_count = 6;
// In probe order: Pic555Driver, Pic888Driver, PpmRgbDriver, Raw32Driver, PicStreamDriver, BmpDriver.
extern const ImageDriver* const image_drivers[image_driver_count];

// Opens a picture for reading: the first driver whose probe accepts the first 32 bytes (or the
// name) reads it. A handle positioned before the top line, or null; a failed open leaves nothing
// open or allocated. Names may use "\" separators and differ from the file in letter case.
ImageFile* image_open_read(const std::string& name);
// Opens a picture for writing in the format that the name's extension chooses. Null when no
// driver writes that extension (the file is then not created), when width or height is not
// 1-32767, or when the file or its header cannot be written. flag belongs to the driver
// (Windows bitmap: nonzero = 8 bits with a colour table).
ImageFile* image_open_write(const std::string& name, std::int16_t width, std::int16_t height, std::int16_t flag);
// One line of width pixel words, top line first, whatever the file's own row order; at most
// height lines. 0 when the file cannot be read, past the last line, or on a writing handle.
// Pixels that a truncated file lacks come out as 0 (black) with 1.
std::int16_t image_read_line(ImageFile* file, PixelWord* line);
// True when the handle's driver gives lines as blue, green, red bytes (read_bgr_line).
bool image_reads_bgr_lines(const ImageFile* file);
// One line as 3 x width bytes blue, green, red, top line first; it counts as a line read as
// image_read_line's do. 0 where image_read_line would give 0 (the row is then black as far as
// the driver could not read it), or, with the row untouched, when the handle cannot be read or
// its driver has no read_bgr_line. Pixels that a truncated file lacks come out as 0 with 1.
std::int16_t image_read_bgr_line(ImageFile* file, std::uint8_t* row);
// True when the handle's driver reads the rest of a picture at once (read_bgr_picture).
bool image_reads_bgr_pictures(const ImageFile* file);
// Every line not read yet, as image_read_bgr_line gives them, into a bottom-up bitmap's rows of
// `stride` bytes (at least 3 x width): the top line into `bits + (height - 1) * stride`, the bytes
// after each row's pixels untouched. They count as lines read. 0 when some line would have given
// 0, or, with nothing written, when the handle cannot be read or its driver has no
// read_bgr_picture.
std::int16_t image_read_bgr_picture(ImageFile* file, std::uint8_t* bits, std::size_t stride);
// One line of width pixel words, top line first; a writing handle takes exactly height lines.
// 0 on a write error, past the last line, or on a reading handle.
std::int16_t image_write_line(ImageFile* file, const PixelWord* line);
// For a written file, 0 also when pending data could not be written (a full disk).
std::int16_t image_close(ImageFile* file);  // releases the handle whatever the driver answers

// The driver that image_open_write() chooses for name (the first whose list holds an extension
// equal to the name's in its first three characters, ASCII case folded), or null.
const ImageDriver* image_driver_for_name(const std::string& name);

// Width and height of every handle lie in 1-32767: the fields are 16-bit and a picture of no
// pixels has nothing to write.
inline constexpr int image_max_dimension = 32767;
