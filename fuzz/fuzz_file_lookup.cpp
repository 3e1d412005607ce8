// The lookup of names written for DOS (any letter case, "\" separators, Shift-JIS) against a small
// fixed tree, and the separator rules it rests on.
//
// Input: a name, looked up below the tree's root. What the lookup answers must exist and must be
// the name itself wherever the name exists as written; a separator must be where the rules say.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <filesystem>

#include "fuzz/fuzz_scratch.h"
#include "platform/file_lookup.h"
#include "platform/shift_jis.h"

namespace {

// Mixed case, UTF-8 and the UTF-8 form of Shift-JIS names ("表示", whose first character ends in
// 0x5C), a directory that differs from a file only in case.
const std::string& tree_root() {
  static const std::string root = [] {
    static const fuzz_scratch::Directory directory("quenbel_fuzz_lookup");
    const std::string& dir = directory.path();
    const char* const dirs[] = {"/Pics", "/Pics/Sub", "/pics2", "/\xE8\xA1\xA8\xE7\xA4\xBA", "/Pics/Sub/Deep"};
    const char* const files[] = {"/Pics/A001.BMP", "/Pics/a002.bmp", "/Pics/Sub/File.Ppm", "/pics2/x.BMP",
                                 ("/\xE8\xA1\xA8\xE7\xA4\xBA/\xE7\xB5\xB5" "001.BMP"), "/Pics/Sub/Deep/z",
                                 "/PICS2", "/caf\xC3\xA9.bmp"};
    for (const char* d : dirs) ::mkdir((dir + d).c_str(), 0700);
    for (const char* f : files)
      if (std::FILE* out = std::fopen((dir + f).c_str(), "wb")) std::fclose(out);
    return dir;
  }();
  return root;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string_view::npos) return 0;

  // The separator rules: native_path turns exactly the separating "\" into "/".
  const std::string native = native_path(input);
  if (native.size() != input.size()) __builtin_trap();
  // Each question reads the name from its start (a "\" may be a Shift-JIS trail byte), so only the
  // first 64 candidates are asked; native_path's answer stands for the others.
  std::size_t last = std::string_view::npos, asked = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const bool candidate = input[i] == '/' || input[i] == '\\';
    if (!candidate && is_path_separator_at(input, i)) __builtin_trap();
    const bool separates = candidate && (asked++ < 64 ? is_path_separator_at(input, i) : native[i] == '/');
    if (native[i] != (separates ? '/' : input[i])) __builtin_trap();
    if (separates) last = i;
  }
  if (last_path_separator(input) != last) __builtin_trap();
  (void)display_name(input);

  const std::string name = tree_root() + "/" + std::string(input);
  clear_file_lookup_cache();
  const auto found = find_existing_file(name);
  if (found.has_value() != file_exists(name)) __builtin_trap();
  if (found) {
    if (!exists(*found)) __builtin_trap();
    if (exists(native_path(name)) && *found != native_path(name)) __builtin_trap();
    // A second look, from the cache, gives the same answer.
    if (find_existing_file(name) != found) __builtin_trap();
  }
  return 0;
}
