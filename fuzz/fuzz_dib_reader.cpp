// The .BMP reader over arbitrary bytes: it must refuse or decode, never fault, and what it
// returns must be the plain form with every colour index inside the table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  // Pictures of up to 1 MB: a run spends its time on the decoding, not on clearing and checking
  // the 341 MB that a 16-byte RLE header may claim (larger claims are refused the same way).
  PictureAdmission admission;
  admission.max_bytes = std::uint64_t(1) << 20;
  const auto dib = read_dib_stream(stream, admission);
  std::fclose(stream);
  if (!dib) return 0;
  if (dib->header().biSize != 40 || dib->header().biCompression != 0 || dib->height() < 1 ||
      (dib->bit_count() != 8 && dib->bit_count() != 24))
    std::abort();
  for (int y = 0; y < dib->height(); ++y) {
    const std::uint8_t* row = dib->row(y);
    if (dib->bit_count() == 8)
      for (int x = 0; x < dib->width(); ++x)
        if (row[x] >= dib->colours().size()) std::abort();
  }
  return 0;
}
