// The settings file, the compression options read from it and the encoder set up from those:
// whatever the file holds, the options are taken or refused with a code, and a movie whose
// compressor is taken gets its two frames.
//
// Input: the settings file. The picture is 16 x 16 pixels of 24 bits (or of 8 bits with a colour
// table when the last byte is odd); the movie goes to /dev/null.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "app/settings.h"
#include "convert/codec_catalogue.h"
#include "convert/movie_writer.h"

namespace {

const std::string& settings_path() {
  static const fuzz_scratch::Directory directory("quenbel_fuzz_settings");
  static const std::string path = directory.path() + "/quenbel.INI";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;
  const std::string& path = settings_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  CompressOptions options = default_compress_options();
  std::string extension, warning;
  load_settings_from(path, options, extension, &warning);
  if (extension.size() > 15) __builtin_trap();  // empty stays empty: the key may say so
  const CodecInfo* codec = find_codec(options.fccHandler);
  // x264 takes milliseconds to set up; its options are fuzzed through the others' common road.
  if (codec && codec->encoder && std::string(codec->encoder) == "libx264") return 0;

  const bool indexed = size > 0 && (data[size - 1] & 1);
  std::vector<RgbQuad> colours;
  if (indexed)
    for (int i = 0; i < 16; ++i) colours.push_back(RgbQuad{std::uint8_t(16 * i), std::uint8_t(255 - 16 * i), 7, 0});
  auto picture = Dib::create(16, 16, indexed ? 8 : 24, colours);
  for (int y = 0; y < 16; ++y)
    for (std::size_t x = 0; x < picture->stride(); ++x) picture->row(y)[x] = std::uint8_t((x * 7 + y * 3) & 15);
  const std::shared_ptr<const Dib> shared(std::move(picture));

  MovieWriter writer;
  writer.set_encode_threads(1);
  if (!writer.OpenMovie("/dev/null", options, *shared, 30)) {
    if (writer.error().code == 0 || writer.error().step.empty()) __builtin_trap();
    return 0;
  }
  if (writer.WriteMovieFrame(0, shared) == 0) writer.WriteMovieFrame(1, shared);
  writer.Flush();
  writer.CloseMovie();
  return 0;
}
