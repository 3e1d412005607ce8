// ExpandArguments over a response file holding the input bytes, then the options it gave.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "app/command_line.h"

namespace {

const std::string& response_path() {
  static const fuzz_scratch::Directory directory("fuzz_response_file");
  static const std::string path = directory.path() + "/args.rsp";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = response_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  // Wildcards in the file search the disk only when the first byte asks for it.
  const std::vector<std::string> accepted =
      size > 0 && (data[0] & 1) ? std::vector<std::string>{".tch", ".BMP"} : std::vector<std::string>{};
  const ExpandedArguments expanded = ExpandArguments({"quenbel", "first", "@" + path, "#" + path, "last"}, accepted);
  if (expanded.ArgumentVector.size() > ArgumentVectorCapacity || expanded.pool_used > ArgumentPoolCapacity) __builtin_trap();

  StartupValues values;
  std::string extension = "BMP";
  read_options(expanded.ArgumentVector, values, extension);
  for (char c : extension)
    if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();  // never a line break in the settings
  return 0;
}
