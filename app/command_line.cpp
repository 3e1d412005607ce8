#include "app/command_line.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "app/decimal_text.h"
#include "app/picture_extension_check.h"
#include "image/picture_loader.h"
#include "convert/codec_catalogue.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"

namespace {

// A response-file word longer than this can never be used (the pool holds 4000 characters, and
// no wildcard pattern needs more); reading stops there instead of gathering it without bound.
constexpr std::size_t LongestResponseWord = 65536;

// White space between the words of a response file. Bytes 0x80 and above are never white space:
// they belong to double-byte characters of file names. NUL is taken as white space too, since
// no argument can hold one.
bool is_response_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

// "-" opens an option, and so does "/" as in DOS ("/W", "/x.ppm"). On this system "/" also
// opens every absolute path, so an entry with a second "/" ("/home/me/anim.TCH") is a path.
bool is_option(std::string_view entry) {
  if (entry.empty()) return false;
  if (entry[0] == '-') return true;
  return entry[0] == '/' && entry.find('/', 1) == std::string_view::npos;
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// The part of a wildcard pattern that every match keeps in front of its name: up to and
// including the last separator, else up to and including the first colon (a drive), else "".
std::size_t directory_prefix_length(std::string_view pattern) {
  const std::size_t separator = last_path_separator(pattern);
  if (separator != std::string_view::npos) return separator + 1;
  const std::size_t colon = pattern.find(':');
  return colon == std::string_view::npos ? 0 : colon + 1;
}

// The glob(3) form of a find-first pattern: only the last component holds wildcards, and "["
// is an ordinary character there.
std::string glob_pattern(std::string_view pattern) {
  const std::string native = native_path(pattern);
  const std::size_t name_start = native.rfind('/') == std::string::npos ? 0 : native.rfind('/') + 1;
  std::string escaped;
  for (std::size_t i = 0; i < native.size(); ++i) {
    const char c = native[i];
    const bool special = c == '[' || c == '\\' || (i < name_start && (c == '*' || c == '?'));
    if (special) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Appends a word that lives in the pool; false when the vector or the pool is full.
bool append_pooled(ExpandedArguments& into, std::string word) {
  if (into.ArgumentVector.size() >= ArgumentVectorCapacity) return false;
  if (word.size() + 1 > ArgumentPoolCapacity - into.pool_used) return false;
  into.pool_used += word.size() + 1;
  into.ArgumentVector.push_back(std::move(word));
  return true;
}

int append_response_word(std::string word, const std::vector<std::string>& accepted_extensions,
                         ExpandedArguments& into) {
  if (has_wildcard(word)) return ExpandWildcard(word, accepted_extensions, into);
  return append_pooled(into, std::move(word)) ? 0 : -1;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The words of a response file, appended in order. Lines are read whole, whatever their length,
// so that a long path is never cut into two words; Ctrl-Z ends the text as it does for a DOS
// text file. A file that cannot be opened contributes nothing.
int expand_response_file(std::string_view name, const std::vector<std::string>& accepted_extensions,
                         ExpandedArguments& into) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(native_path(name).c_str(), "rb"));
  if (!file) return 0;
  std::string word;
  for (int c; (c = std::getc(file.get())) != EOF && c != 0x1A;) {
    if (!is_response_blank(static_cast<unsigned char>(c))) {
      if (word.size() >= LongestResponseWord) return -1;
      word.push_back(static_cast<char>(c));
    } else if (!word.empty()) {
      if (append_response_word(std::move(word), accepted_extensions, into) != 0) return -1;
      word.clear();
    }
  }
  if (!word.empty()) return append_response_word(std::move(word), accepted_extensions, into);
  return 0;
}

bool is_regular_file(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

struct GlobFreer {
  void operator()(glob_t* matches) const { globfree(matches); }
};

// Shows a word in a message with its control bytes as \xNN, so that it cannot upset the terminal.
std::string printable(std::string_view text, std::size_t longest = 80) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (ascii_control(byte)) {
      static constexpr char hex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 0xF];
    } else {
      shown.push_back(text[i]);
    }
  }
  if (text.size() > longest) shown += "...";
  return shown;
}

// A whole decimal number of at most `largest`, digits only: "-5", "7x" and "" are refused.
std::optional<std::uint32_t> whole_number(std::string_view text, std::uint32_t largest) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  if (n > largest) return std::nullopt;
  return std::uint32_t(n);
}

// The long options that take a value, as "--name=VALUE" or "--name VALUE".
enum class ValuedOption { Codec, Quality, KeyFrames, DataRate, Memory };

struct ValuedOptionName {
  const char* name;
  ValuedOption option;
};

constexpr ValuedOptionName valued_options[] = {
    {"--codec", ValuedOption::Codec},
    {"--quality", ValuedOption::Quality},
    {"--key-frames", ValuedOption::KeyFrames},
    {"--data-rate", ValuedOption::DataRate},
    {"--memory", ValuedOption::Memory},
};

// Reads the value of a compression option into `into`; the problem to report, or "".
std::string read_compression_value(ValuedOption option, std::string_view name, std::string_view value,
                                   CompressionOverrides& into) {
  const std::string quoted = "\"" + printable(value) + "\"";
  switch (option) {
    case ValuedOption::Codec: {
      // Codes shorter than four characters end in blanks ("DIB" is "DIB ").
      const CodecInfo* codec = nullptr;
      if (!value.empty() && value.size() <= 4) {
        std::string code(value);
        code.resize(4, ' ');
        codec = find_codec(make_fourcc(code[0], code[1], code[2], code[3]));
      }
      if (!codec) return std::string(name) + ": " + quoted + " is no compressor's code; quenbel --list-codecs lists them";
      into.Codec = codec->fourcc;
      return {};
    }
    case ValuedOption::Quality:
      into.Quality = whole_number(value, 10000);
      if (!into.Quality) return std::string(name) + ": " + quoted + " is not a quality; give a whole number from 0 to 10000";
      return {};
    case ValuedOption::KeyFrames:
      into.KeyFrames = whole_number(value, 0xFFFFFFFFu);
      if (!into.KeyFrames)
        return std::string(name) + ": " + quoted +
               " is not a number of frames; give a whole number, such as 25 for a key frame every 25 frames "
               "(0 leaves it to the compressor)";
      return {};
    case ValuedOption::DataRate:
      into.DataRate = whole_number(value, 0xFFFFFFFFu);
      if (!into.DataRate)
        return std::string(name) + ": " + quoted +
               " is not a data rate; give whole bytes per second up to 4294967295 (0 for none)";
      return {};
    case ValuedOption::Memory:
      break;  // not a compression setting: read_memory_value
  }
  return {};
}

// --memory: a byte count above 0 with an optional K, M or G.
std::string read_memory_value(std::string_view name, std::string_view value, StartupValues& into) {
  const auto bytes = parse_byte_count(value);
  if (!bytes || *bytes == 0)
    return std::string(name) + ": \"" + printable(value) +
           "\" is not an amount of memory; give bytes above 0, with K, M or G for 1024, 1024^2 or 1024^3, "
           "such as 2G";
  into.EncoderMemory = bytes;
  return {};
}

}  // namespace

int ExpandWildcard(std::string_view pattern, const std::vector<std::string>& accepted_extensions,
                   ExpandedArguments& into) {
  const std::string_view prefix = pattern.substr(0, directory_prefix_length(pattern));
  glob_t matches{};
  const std::string form = glob_pattern(pattern);
  if (glob(form.c_str(), 0, nullptr, &matches) != 0) {
    globfree(&matches);
    return 0;  // no match (or an unreadable directory): nothing to add
  }
  const std::unique_ptr<glob_t, GlobFreer> owner(&matches);
  for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
    const char* path = matches.gl_pathv[i];
    if (!is_regular_file(path)) continue;
    if (into.ArgumentVector.size() >= ArgumentVectorCapacity) return -1;
    const std::string_view full(path);
    const std::string_view name = full.substr(full.rfind('/') == std::string_view::npos ? 0 : full.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view extension = name.substr(dot);
    bool accepted = false;
    for (const std::string& wanted : accepted_extensions) accepted = accepted || equal_ignoring_ascii_case(extension, wanted);
    if (!accepted) continue;
    if (!append_pooled(into, std::string(prefix) + std::string(name))) return -1;
  }
  return 0;
}

ExpandedArguments ExpandArguments(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& accepted_extensions) {
  ExpandedArguments out;
  out.ArgumentVector.push_back(arguments.empty() ? std::string() : arguments[0]);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (out.ArgumentVector.size() >= ArgumentVectorCapacity) {
      out.result = -1;
      break;
    }
    const std::string& entry = arguments[i];
    int result = 0;
    if (!entry.empty() && (entry[0] == '@' || entry[0] == '#'))
      result = expand_response_file(std::string_view(entry).substr(1), accepted_extensions, out);
    else if (is_option(entry))
      out.ArgumentVector.push_back(entry);
    else if (has_wildcard(entry))
      result = ExpandWildcard(entry, accepted_extensions, out);
    else
      out.ArgumentVector.push_back(entry);
    if (result != 0) {
      out.result = -1;
      break;
    }
  }
  return out;
}

namespace {

// A valued long option at entry `i` (its value glued on after "=" or in the next entry, which it
// then takes): false when the entry is none of them.
bool read_valued_option(const std::vector<std::string>& argument_vector, std::size_t& i, StartupValues& values,
                        std::vector<std::string>& problems) {
  const std::string_view entry = argument_vector[i];
  const std::size_t equals = entry.find('=');
  const std::string_view name = entry.substr(0, equals);
  for (const ValuedOptionName& known : valued_options) {
    if (!equal_ignoring_ascii_case(name, known.name)) continue;
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = entry.substr(equals + 1);
    } else if (i + 1 < argument_vector.size()) {
      value = argument_vector[++i];
    } else {
      problems.push_back(std::string(known.name) + " needs a value: " + known.name + "=VALUE");
      return true;
    }
    const std::string problem = known.option == ValuedOption::Memory
                                    ? read_memory_value(known.name, value, values)
                                    : read_compression_value(known.option, known.name, value, values.Compression);
    if (!problem.empty()) problems.push_back(problem);
    return true;
  }
  return false;
}

}  // namespace

void apply_compression_overrides(const CompressionOverrides& overrides, CompressOptions& options) {
  if (overrides.Codec) options.fccHandler = *overrides.Codec;
  if (overrides.Quality) options.dwQuality = *overrides.Quality;
  if (overrides.KeyFrames) {
    options.dwKeyFrameEvery = *overrides.KeyFrames;
    if (*overrides.KeyFrames > 0)
      options.dwFlags |= AVICOMPRESSF_KEYFRAMES;
    else
      options.dwFlags &= ~AVICOMPRESSF_KEYFRAMES;
  }
  if (overrides.DataRate) {
    options.dwBytesPerSecond = *overrides.DataRate;
    if (*overrides.DataRate > 0)
      options.dwFlags |= AVICOMPRESSF_DATARATE;
    else
      options.dwFlags &= ~AVICOMPRESSF_DATARATE;
  }
}

std::vector<std::string> read_options(const std::vector<std::string>& argument_vector, StartupValues& values,
                                     std::string& picture_extension) {
  std::vector<std::string> problems;
  for (std::size_t i = 1; i < argument_vector.size(); ++i) {
    const std::string& entry = argument_vector[i];
    if (!is_option(entry)) {
      if (entry.size() > ChartNameCapacity)
        problems.push_back("the timechart name \"" + printable(entry) + "\" is " + std::to_string(entry.size()) +
                           " bytes long; a path may have at most " + std::to_string(ChartNameCapacity) +
                           " bytes: name a shorter path");
      else
        values.ChartName = entry;
      continue;
    }
    if (entry.size() < 2) continue;  // a lone "-" or "/"
    const std::string_view value = std::string_view(entry).substr(2);
    switch (ascii_upper(entry[1])) {
      case 'O':
        values.OutputName = std::string(value);
        break;
      case 'R':
        values.DeletePictures = true;
        values.WaitForPictures = true;
        break;
      case 'W':
        values.WaitForPictures = true;
        break;
      case 'S':
        // The low 16 bits of the number as a signed 16-bit value: -S40000 waits as -S-25536.
        values.WaitSeconds = static_cast<std::int16_t>(static_cast<std::uint16_t>(read_decimal_prefix(value)));
        break;
      case 'X': {
        const std::string_view extension = (!value.empty() && value[0] == '.') ? value.substr(1) : value;
        const std::string problem = picture_extension_problem(extension);
        if (problem.empty())
          picture_extension = std::string(extension);
        else
          problems.push_back("-X: the picture extension \"" + printable(extension) + "\" " + problem +
                             "; give an extension of at most " + std::to_string(PictureExtensionCapacity) +
                             " characters, such as -Xppm");
        break;
      }
      case 'H':
        // Not one of the single letters O R W S X; alone it asks for help, as in most programs.
        if (value.empty()) values.Help = true;
        break;
      case '-': {
        // Long options must be written with two hyphens ("/-help" is passed over as before).
        if (entry[0] != '-') break;
        if (equal_ignoring_ascii_case(entry, "--option")) values.OptionsOnly = true;
        else if (equal_ignoring_ascii_case(entry, "--help")) values.Help = true;
        else if (equal_ignoring_ascii_case(entry, "--version")) values.Version = true;
        else if (equal_ignoring_ascii_case(entry, "--console")) values.Console = true;
        else if (equal_ignoring_ascii_case(entry, "--list")) values.List = true;
        else if (equal_ignoring_ascii_case(entry, "--list-codecs")) values.ListCodecs = true;
        else if (!read_valued_option(argument_vector, i, values, problems))
          problems.push_back("unknown option \"" + printable(entry) + "\"; quenbel --help lists the options");
        break;
      }
      default:
        break;  // other letters are passed over without a message
    }
  }
  return problems;
}
