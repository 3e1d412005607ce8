#pragma once
// The command line: rebuilding the argument vector (response files, wildcards) and reading the
// options into the start-up values.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup_values.h"
#include "convert/compress_options.h"

// Limits of the rebuilt vector: entries (entry 0, the program, included), and the characters
// that words from response files and matched file names may take, each with its NUL.
inline constexpr std::size_t ArgumentVectorCapacity = 200;
inline constexpr std::size_t ArgumentPoolCapacity = 4000;

// The longest timechart name accepted on the command line, in bytes (PATH_MAX less its NUL).
inline constexpr std::size_t ChartNameCapacity = 4095;

struct ExpandedArguments {
  std::vector<std::string> ArgumentVector;  // entry 0 is the program's own path
  std::size_t pool_used = 0;                // characters of ArgumentPoolCapacity taken
  int result = 0;                           // 0, or -1 when a limit stopped the expansion
};

// Rebuilds `arguments` (entry 0 = the program's path): "@FILE" and "#FILE" are replaced by the
// words of FILE (dropped when it cannot be opened); an entry with "*" or "?" that is not an
// option (see read_options) by the matching files whose extension is in `accepted_extensions`
// (each with its dot; an empty list drops such entries). Stops at the first limit reached,
// keeping what was gathered, with result -1.
ExpandedArguments ExpandArguments(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& accepted_extensions);

// Appends to `into` the regular files matching `pattern` (in glob(3)'s sorted order) whose
// extension is one of `accepted_extensions`, ASCII letters compared without regard to case, as
// the pattern's directory prefix followed by the file's name. Returns 0, or -1 at a limit.
int ExpandWildcard(std::string_view pattern, const std::vector<std::string>& accepted_extensions,
                   ExpandedArguments& into);

// Reads entries 1 onwards of `argument_vector` into `values` and, for -X, `picture_extension`.
// An entry that begins with "-", or with "/" and holds no second "/", is an option; any other
// is the timechart name (so "/W" is an option and "/home/me/anim" a name). "-h" alone (or "/h",
// either case) means --help.
// "--codec", "--quality", "--key-frames", "--data-rate" and "--memory" take a value after "=" or
// as the next entry; any other "--word" than the long options is refused.
// Returns one message per refused entry (a chart name too long for a path, an -X extension that
// cannot be a picture extension, an unknown long option, a bad value); refused entries change
// nothing. Empty when all is well.
std::vector<std::string> read_options(const std::vector<std::string>& argument_vector, StartupValues& values,
                                     std::string& picture_extension);

// Puts the compression settings given on the command line over `options` (the settings file's):
// --key-frames and --data-rate above 0 put their flag in force, 0 takes it away.
void apply_compression_overrides(const CompressionOverrides& overrides, CompressOptions& options);
