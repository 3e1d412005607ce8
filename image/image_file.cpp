#include "image/image_file.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "image/drivers.h"
#include "image/image_path.h"
#include "platform/ascii_case.h"

// The order is the order of probing and of the search by extension. Pic888Driver comes second
// although it lists no extension: the text-header PIC probe hands files to it.
const ImageDriver* const image_drivers[image_driver_count] = {
    &Pic555Driver, &Pic888Driver, &PpmRgbDriver, &Raw32Driver, &PicStreamDriver, &BmpDriver,
};

namespace {

constexpr std::size_t probe_header_size = 32;

// Extensions match on their first three characters without regard to ASCII case. A shorter one
// ends at its terminator, and the terminator must match too, so "bm" differs from "BMP" while
// "Bmpx" matches it.
bool extension_matches(std::string_view listed, std::string_view extension) {
  for (std::size_t i = 0; i < 3; ++i) {
    const char a = i < listed.size() ? listed[i] : '\0';
    const char b = i < extension.size() ? extension[i] : '\0';
    if (ascii_lower(a) != ascii_lower(b)) return false;
    if (a == '\0') return true;
  }
  return true;
}

bool driver_lists(const ImageDriver& driver, std::string_view extension) {
  const std::string_view names(driver.names, strnlen(driver.names, sizeof driver.names));
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find('|', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view listed = names.substr(start, end - start);
    if (!listed.empty() && extension_matches(listed, extension)) return true;
    start = end + 1;
  }
  return false;
}

struct StreamCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using StreamPtr = std::unique_ptr<std::FILE, StreamCloser>;

}  // namespace

const ImageDriver* image_driver_for_name(const std::string& name) {
  // The whole name is searched, directories included: "dir.pic\frame" has the extension "pic\frame".
  const std::size_t dot = name.rfind('.');
  const std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
  for (const ImageDriver* driver : image_drivers) {
    if (driver->names[0] != '\0' && driver_lists(*driver, extension)) return driver;
  }
  return nullptr;
}

ImageFile* image_open_read(const std::string& name) {
  std::unique_ptr<ImageFile> file(new (std::nothrow) ImageFile);
  if (!file) return nullptr;
  StreamPtr stream(image_open_stream(name, "rb"));
  if (!stream) return nullptr;

  // Bytes that a short file does not have are probed as 0. The stream goes back to the start
  // once; probes that read further leave it where they stopped.
  std::uint8_t header[probe_header_size] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, stream.get());
  (void)got;
  // A name that opens but cannot be read (a directory) is no picture.
  if (std::ferror(stream.get()) || std::fseek(stream.get(), 0, SEEK_SET) != 0) return nullptr;
  std::clearerr(stream.get());
  struct stat st {};
  if (::fstat(fileno(stream.get()), &st) == 0 && st.st_size > 0) file->file_bytes = std::uint64_t(st.st_size);

  try {
    file->name = name;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  file->mode = 0;

  bool accepted = false;
  for (const ImageDriver* driver : image_drivers) {
    if (driver->probe(file.get(), stream.get(), header) != 0) {
      if (!file->driver) file->driver = driver;
      accepted = true;
      break;
    }
    // A refusing probe must not leave anything a later probe or open could take for its own.
    file->driver = nullptr;
    file->variant = file->width = file->height = 0;
  }
  if (!accepted) return nullptr;

  if (file->driver->open(file.get(), stream.get(), 0) == 0) return nullptr;
  stream.release();  // the driver owns it now and closes it in close()
  return file.release();
}

ImageFile* image_open_write(const std::string& name, std::int16_t width, std::int16_t height, std::int16_t flag) {
  // The 16-bit fields cannot hold more than 32767; nothing can be written with no pixels.
  if (width <= 0 || height <= 0) return nullptr;
  // The driver is chosen before the file is created, so a name that no driver writes leaves an
  // existing file of that name as it was.
  const ImageDriver* driver = image_driver_for_name(name);
  if (!driver) return nullptr;

  std::unique_ptr<ImageFile> file(new (std::nothrow) ImageFile);
  if (!file) return nullptr;
  try {
    file->name = name;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  file->mode = 1;
  file->width = width;
  file->height = height;
  file->driver = driver;

  StreamPtr stream(image_open_stream(name, "wb"));
  if (!stream) return nullptr;
  if (file->driver->open(file.get(), stream.get(), flag) == 0) return nullptr;
  stream.release();
  return file.release();
}

// Lines beyond the height would make drivers that place rows by their count address rows
// that do not exist, so the library stops them for every driver.
std::int16_t image_read_line(ImageFile* file, PixelWord* line) {
  if (!file || !file->driver || !line || file->mode != 0 || file->lines_done >= file->height) return 0;
  const std::int16_t result = file->driver->read_line(file, line);
  ++file->lines_done;
  return result;
}

bool image_reads_bgr_lines(const ImageFile* file) {
  return file && file->driver && file->mode == 0 && file->driver->read_bgr_line;
}

std::int16_t image_read_bgr_line(ImageFile* file, std::uint8_t* row) {
  if (!image_reads_bgr_lines(file) || !row || file->lines_done >= file->height) return 0;
  const std::int16_t result = file->driver->read_bgr_line(file, row);
  ++file->lines_done;
  return result;
}

bool image_reads_bgr_pictures(const ImageFile* file) {
  return image_reads_bgr_lines(file) && file->driver->read_bgr_picture;
}

std::int16_t image_read_bgr_picture(ImageFile* file, std::uint8_t* bits, std::size_t stride) {
  if (!image_reads_bgr_pictures(file) || !bits || stride < std::size_t(file->width) * 3) return 0;
  if (file->lines_done >= file->height) return 1;
  const std::int16_t result = file->driver->read_bgr_picture(file, bits, stride);
  file->lines_done = file->height;
  return result;
}

std::int16_t image_write_line(ImageFile* file, const PixelWord* line) {
  if (!file || !file->driver || !line || file->mode != 1 || file->lines_done >= file->height) return 0;
  const std::int16_t result = file->driver->write_line(file, line);
  if (result != 0) ++file->lines_done;
  return result;
}

std::int16_t image_close(ImageFile* file) {
  if (!file) return 0;
  const std::int16_t result = file->driver ? file->driver->close(file) : 0;
  delete file;
  return result;
}
