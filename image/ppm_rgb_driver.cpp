#include "image/drivers.h"

// Being written: refuses every probe and every write.
namespace {
std::int16_t refuse_probe(ImageFile*, std::FILE*, const std::uint8_t*) { return 0; }
std::int16_t refuse_open(ImageFile*, std::FILE*, std::int16_t) { return 0; }
std::int16_t refuse_write(ImageFile*, const PixelWord*) { return 0; }
std::int16_t refuse_read(ImageFile*, PixelWord*) { return 0; }
std::int16_t refuse_close(ImageFile*) { return 0; }
}  // namespace

const ImageDriver PpmRgbDriver{"RGB|PPM", refuse_probe, refuse_open, refuse_write, refuse_read, refuse_close, "PpmRgbDriver"};
