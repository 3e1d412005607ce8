// Profile reads and writes over the input bytes as a settings file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "app/profile.h"
#include "app/settings.h"

namespace {

const std::string& settings_path() {
  static const fuzz_scratch::Directory directory("fuzz_profile");
  static const std::string path = directory.path() + "/quenbel.INI";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = settings_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  CompressOptions options = default_compress_options();
  std::string extension;
  std::string warning;
  load_settings_from(path, options, extension, &warning);
  profile_get_string("Other", "key", "default", path);

  // A value written is the value read back, and the other keys keep theirs.
  const std::string before = profile_get_string("Quenbel", "PictureFormat", "none", path);
  if (profile_write_string("Quenbel", "Quality", "7000", path)) {
    if (profile_get_string("QUENBEL", "quality", "", path) != "7000") __builtin_trap();
    if (profile_get_string("Quenbel", "PictureFormat", "none", path) != before) __builtin_trap();
  }
  return 0;
}
