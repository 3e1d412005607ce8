#include "app/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ascii_case.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// One line of the file: its text without the line end, and the line end itself ("", "\n" or
// "\r\n"), so that the file can be put back together byte for byte.
struct Line {
  std::string_view text;
  std::string_view end;
};

std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  while (!content.empty()) {
    const std::size_t newline = content.find('\n');
    if (newline == std::string_view::npos) {
      lines.push_back({content, {}});
      break;
    }
    const std::size_t text_length = (newline > 0 && content[newline - 1] == '\r') ? newline - 1 : newline;
    lines.push_back({content.substr(0, text_length), content.substr(text_length, newline + 1 - text_length)});
    content.remove_prefix(newline + 1);
  }
  return lines;
}

// The line's text for parsing: a UTF-8 byte order mark (left by some editors) does not count.
std::string_view parse_text(const std::vector<Line>& lines, std::size_t index) {
  std::string_view text = lines[index].text;
  if (index == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// The name of a "[section]" line, or nothing for any other line.
std::optional<std::string_view> section_name(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.front() != '[') return std::nullopt;
  text.remove_prefix(1);
  const std::size_t close = text.find(']');
  return trim(text.substr(0, close));
}

struct KeyLine {
  std::string_view key;
  std::size_t value_start;  // offset in the line's text where the value begins
};

// A "key=value" line; comments (";") and lines without "=" are not keys.
std::optional<KeyLine> key_line(std::string_view text) {
  const std::string_view content = trim(text);
  if (content.empty() || content.front() == ';') return std::nullopt;
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::size_t value_start = equals + 1;
  while (value_start < text.size() && (text[value_start] == ' ' || text[value_start] == '\t')) ++value_start;
  return KeyLine{trim(text.substr(0, equals)), value_start};
}

std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

struct SectionSpan {
  std::size_t header;  // index of the "[section]" line
  std::size_t end;     // index one past its last line
};

std::optional<SectionSpan> find_section(const std::vector<Line>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = section_name(parse_text(lines, i));
    if (!name || !equal_ignoring_ascii_case(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !section_name(parse_text(lines, end))) ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> find_key(const std::vector<Line>& lines, const SectionSpan& span, std::string_view key) {
  for (std::size_t i = span.header + 1; i < span.end; ++i) {
    const auto line = key_line(parse_text(lines, i));
    if (line && equal_ignoring_ascii_case(line->key, key)) return i;
  }
  return std::nullopt;
}

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome read_file(const std::string& path, std::string& content, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return ReadOutcome::Failed;
  }
  content.clear();
  char buffer[65536];
  ReadOutcome outcome = ReadOutcome::Read;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
      outcome = ReadOutcome::Failed;
      break;
    }
    if (got == 0) break;
    if (content.size() + std::size_t(got) > ProfileFileLimit) {
      if (error) *error = path + " is larger than " + std::to_string(ProfileFileLimit >> 20) + " MiB, not a settings file";
      outcome = ReadOutcome::Failed;
      break;
    }
    content.append(buffer, std::size_t(got));
  }
  ::close(fd);
  return outcome;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(std::size_t(put));
  }
  return true;
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool make_directories(const std::string& directory) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (directory != "/" && directory != "." && !make_directories(parent_directory(directory))) return false;
  return ::mkdir(directory.c_str(), 0777) == 0 || errno == EEXIST;
}

// Writes `content` to a new file beside `target` and renames it over `target`.
bool replace_file(const std::string& target, std::string_view content, std::optional<mode_t> mode, std::string* error) {
  const std::string directory = parent_directory(target);
  if (!make_directories(directory)) {
    if (error) *error = "cannot create the directory " + directory + ": " + std::strerror(errno);
    return false;
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    // A new file gets 0666 less the umask, as any file the user creates.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error) *error = "cannot write in " + directory + ": " + std::strerror(errno);
    return false;
  }
  bool written = write_all(fd, content) && (!mode || ::fchmod(fd, *mode) == 0) && ::fsync(fd) == 0;
  const int saved_errno = errno;
  written = (::close(fd) == 0) && written;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    if (error) *error = "cannot write " + target + ": " + std::strerror(written ? errno : saved_errno);
    ::unlink(temporary.c_str());
    return false;
  }
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    ::fsync(directory_fd);  // makes the rename itself durable
    ::close(directory_fd);
  }
  return true;
}

bool has_line_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

std::string profile_get_string(std::string_view section, std::string_view key, std::string_view default_value,
                               const std::string& path) {
  std::string content;
  if (read_file(path, content, nullptr) != ReadOutcome::Read) return std::string(default_value);
  const std::vector<Line> lines = split_lines(content);
  const auto span = find_section(lines, section);
  if (!span) return std::string(default_value);
  const auto index = find_key(lines, *span, key);
  if (!index) return std::string(default_value);
  const std::string_view text = parse_text(lines, *index);
  return std::string(unquote(trim(text.substr(key_line(text)->value_start))));
}

bool profile_write_string(std::string_view section, std::string_view key, std::string_view value,
                          const std::string& path, std::string* error) {
  if (section.empty() || has_line_break(section) || section.find(']') != std::string_view::npos ||
      trim(section) != section) {
    if (error) *error = "the section name cannot stand in a settings file";
    return false;
  }
  if (key.empty() || has_line_break(key) || key.find('=') != std::string_view::npos || trim(key) != key ||
      key.front() == '[' || key.front() == ';') {
    if (error) *error = "the key name cannot stand in a settings file";
    return false;
  }
  if (has_line_break(value)) {
    if (error) *error = "a value with a line break cannot stand in a settings file";
    return false;
  }

  // Write through a symbolic link rather than replace the link with a file.
  std::string target = path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;

  std::string content;
  const ReadOutcome outcome = read_file(target, content, error);
  if (outcome == ReadOutcome::Failed) return false;
  std::optional<mode_t> mode;
  struct stat status {};
  if (outcome == ReadOutcome::Read && ::stat(target.c_str(), &status) == 0) mode = status.st_mode & 07777;

  const std::vector<Line> lines = split_lines(content);
  const std::size_t first_newline = content.find('\n');
  const std::string_view eol = (first_newline != std::string::npos && first_newline > 0 && content[first_newline - 1] == '\r')
                                   ? std::string_view("\r\n")
                                   : std::string_view("\n");

  std::string result;
  result.reserve(content.size() + section.size() + key.size() + value.size() + 8);
  auto append_line = [&](std::size_t i) {
    result += lines[i].text;
    result += lines[i].end;
  };
  auto append_lines = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) append_line(i);
  };
  // A line given a line end of its own, for when something follows the file's last line.
  auto append_line_ended = [&](std::size_t i) {
    result += lines[i].text;
    result += lines[i].end.empty() ? eol : lines[i].end;
  };
  // Reading trims blanks and drops a pair of enclosing quotes; such a value is written inside
  // quotes so that it reads back as written ("DIB " keeps its blank).
  const std::string stored = (trim(value) != value || unquote(value) != value) ? "\"" + std::string(value) + "\""
                                                                               : std::string(value);
  const std::string new_key_line = std::string(key) + "=" + stored;

  const auto span = find_section(lines, section);
  if (!span) {
    append_lines(0, lines.size());
    if (!lines.empty()) {
      if (lines.back().end.empty()) result += eol;
      if (!trim(lines.back().text).empty()) result += eol;  // a blank line before the new section
    }
    result += "[" + std::string(section) + "]";
    result += eol;
    result += new_key_line;
    result += eol;
  } else if (const auto index = find_key(lines, *span, key)) {
    // The line keeps everything up to its value: indentation, the key as spelled, "=" and blanks.
    const std::string_view text = lines[*index].text;
    const std::string_view parsed = parse_text(lines, *index);
    const std::size_t byte_order_mark = text.size() - parsed.size();
    append_lines(0, *index);
    result += text.substr(0, byte_order_mark + key_line(parsed)->value_start);
    result += stored;
    result += lines[*index].end;
    append_lines(*index + 1, lines.size());
  } else {
    // After the section's last line that is not blank, so the blank lines before the next
    // section stay where they are.
    std::size_t last = span->header;
    for (std::size_t i = span->header + 1; i < span->end; ++i)
      if (!trim(lines[i].text).empty()) last = i;
    append_lines(0, last);
    append_line_ended(last);
    result += new_key_line;
    result += eol;
    append_lines(last + 1, lines.size());
  }

  if (outcome == ReadOutcome::Read && result == content) return true;  // nothing changes
  return replace_file(target, result, mode, error);
}
