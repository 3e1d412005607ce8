// The movie writer and its parallel encoder fed pictures that change size, depth and colour table
// from one frame to the next, some dropped and read again (or not) when their turn comes.
//
// Input: a byte choosing the compressor, one the encoding threads (1-2), then one record a frame:
// a flags byte (bit 0: 8 bits with a colour table, else 24; bit 1: with a reload; bit 2: the reload
// gives another picture; bits 3-4: positions skipped), width and height (1-24 each), a byte of
// table entries, and the bytes that fill table and pixels (repeated when the input runs short).
// Every call must answer 0 or an error code, and the movie, once closed, must be written.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/avi_errors.h"
#include "convert/compress_options.h"
#include "convert/movie_writer.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

std::shared_ptr<const Dib> picture_from(Input& in, std::uint8_t flags) {
  const int width = 1 + in.next() % 24, height = 1 + in.next() % 24;
  const bool indexed = flags & 1;
  std::vector<RgbQuad> colours;
  if (indexed) {
    colours.resize(std::size_t(in.next()) + 1);  // 1-256 entries
    for (RgbQuad& c : colours) c = RgbQuad{in.next(), in.next(), in.next(), 0};
  }
  auto dib = Dib::create(width, height, indexed ? 8 : 24, std::move(colours));
  if (!dib) __builtin_trap();
  const std::uint8_t seed = in.next();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dib->row(y);
    const std::size_t used = std::size_t(width) * (indexed ? 1 : 3);
    for (std::size_t x = 0; x < used; ++x) row[x] = in.more() ? in.next() : std::uint8_t(seed + x + y);
  }
  return std::shared_ptr<const Dib>(std::move(dib));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 4096) return 0;
  static const char* const handlers[] = {"DIB ", "MSVC", "MJPG", "FFV1", "cvid", "ZMBV", "HFYU", "MPNG", "ULRG", "FMP4"};
  Input in{data, size};
  const char* handler = handlers[in.next() % (sizeof handlers / sizeof handlers[0])];
  const int threads = 1 + in.next() % 2;

  CompressOptions options;
  options.fccType = streamtypeVIDEO;
  options.fccHandler = make_fourcc(handler[0], handler[1], handler[2], handler[3]);
  options.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES;
  options.dwKeyFrameEvery = 1 + in.next() % 4;
  options.dwQuality = 5000;

  MovieWriter writer;
  writer.set_encode_threads(threads);
  std::uint8_t flags = in.next();
  auto first = picture_from(in, flags);
  if (!writer.OpenMovie("/dev/null", options, *first, 30)) {
    if (writer.error().code == 0 || writer.error().step.empty()) __builtin_trap();
    return 0;
  }
  std::int32_t position = 0;
  std::shared_ptr<const Dib> picture = first;
  for (int frame = 0; frame < 12; ++frame) {
    PictureReload reload;
    if (flags & 2) {
      std::shared_ptr<const Dib> again = (flags & 4) ? picture_from(in, std::uint8_t(flags ^ 1)) : picture;
      reload = [again] { return again; };
    }
    const std::int32_t error = writer.WriteMovieFrame(position, picture, std::move(reload));
    // A failure of the movie is told by error() as well; only a refused call is not.
    const bool refused = error == AVIERR_BADPARAM || error == AVIERR_BADSIZE || error == AVIERR_BADFORMAT;
    if (error != 0 && !refused && error != writer.error().code) __builtin_trap();
    if (!in.more()) break;
    position += 1 + ((flags >> 3) & 3);
    flags = in.next();
    picture = picture_from(in, flags);
  }
  writer.Flush();
  if (writer.FramesWritten() < 0) __builtin_trap();
  writer.CloseMovie();
  return 0;
}
