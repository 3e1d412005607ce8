// LoadTimechart: the .TCH file into the table of events.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>

#include "chart/chart_text.h"
#include "chart/timechart.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"
#include "platform/shift_jis.h"

namespace {

// Charts are a few kilobytes; this only keeps a wrong file from filling the memory.
constexpr std::size_t max_chart_file_size = 256u << 20;

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The start of a long entry, fit to show in a message.
std::string entry_excerpt(std::string_view entry) {
  // At most 48 bytes of the decoded text are shown, with "..." added only when something was cut.
  constexpr std::size_t shown = 48;
  std::string text = display_name(entry);  // decoded whole, then cut between characters
  if (text.size() <= shown) return text;
  // The byte at the cut is the first one dropped. While it is a UTF-8 continuation byte (10xxxxxx)
  // the cut moves back to the start of that character: one that fills bytes 47 to 49 puts the cut
  // at 47 and is left out whole.
  std::size_t cut = shown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

// How a number argument reads: a number with nothing after it, a number followed by other
// characters, or no number at all.
ChartWarning::Kind number_shape(std::string_view token, bool& clean) {
  // The digits are counted from after an optional sign: "+12" is clean, "12x" is number_with_text,
  // and "-" or "x" is not_a_number.
  std::size_t i = (!token.empty() && (token[0] == '+' || token[0] == '-')) ? 1 : 0;
  const std::size_t digits_begin = i;
  while (i < token.size() && is_ascii_digit(static_cast<unsigned char>(token[i]))) ++i;
  clean = i > digits_begin && i == token.size();
  // A clean number returns number_with_text as well, so the result means something only when
  // `clean` is false.
  return i == digits_begin ? ChartWarning::not_a_number : ChartWarning::number_with_text;
}

// Turns the tokens of one chart text into events of `chart_`. read_tokens hands each token to
// directive or picture_entry. Both build their events with make_event, which stamps them with the
// wait and speed in force, and store them through append, which keeps the table within its
// capacity. The reader works through its text once, so one object serves for one read.
class ChartReader {
 public:
  ChartReader(Timechart& chart, std::string_view bytes, std::string_view directory, std::string* error,
              std::vector<ChartWarning>* warnings)
      : chart_(chart), text_(bytes), directory_(directory), error_(error), warnings_(warnings) {}

  // Reads to the end or ".endchart"; false when an entry is refused.
  bool read() {
    const bool whole = read_tokens();
    if (warnings_) {
      for (const OpenRepeat& open : open_repeats_)
        warnings_->push_back({ChartWarning::repeat_without_end, open.line, open.directive, open.argument, open.count});
      // Repeats left open are known only after the last token, so their warnings come late and are
      // sorted back into line order. The stable sort keeps warnings of the same line in the order
      // they were added.
      std::stable_sort(warnings_->begin(), warnings_->end(),
                       [](const ChartWarning& a, const ChartWarning& b) { return a.line < b.line; });
    }
    return whole;
  }

 private:
  // `stop` ends the reading with success, at ".endchart" or when a directive finds the table full;
  // `refuse` makes the whole load fail.
  enum class Next { go_on, stop, refuse };

  // A .rep as the walk pairs it with an .endrep: up to 16 open, a deeper one passed over.
  struct OpenRepeat {
    std::size_t line;
    std::string directive;
    std::string argument;
    std::int16_t count;
  };
  static constexpr std::size_t max_open_repeats = 16;

  bool read_tokens() {
    while (auto token = text_.next_token()) {
      // Gives 0 past the token's end, so a token of a single "." can be tested without reading
      // outside the view.
      const auto at = [&](std::size_t i) { return i < token->size() ? static_cast<unsigned char>((*token)[i]) : 0; };
      // next_token leaves the position right behind the token, so this must be worked out before
      // anything else is read from `text_`.
      const std::size_t token_begin = text_.position() - token->size();
      // The letter matters: "../pics/a" starts with a dot too, but is a picture entry.
      const bool is_directive = at(0) == '.' && is_ascii_letter(at(1));
      // `after_unknown_` is set only while warnings are collected, so `warnings_` is not null
      // here. It applies to the very next token and is reset whatever that token is.
      if (after_unknown_ && !is_directive) (*warnings_)[*after_unknown_].argument = std::string(*token);
      after_unknown_.reset();
      if (is_directive) {
        switch (directive(*token, token_begin)) {
          case Next::go_on: break;
          case Next::stop: return true;
          case Next::refuse: return false;
        }
      } else if (!picture_entry(*token, token_begin)) {
        return false;
      }
    }
    return true;
  }

  void warn(ChartWarning::Kind kind, std::size_t token_begin, std::string_view directive, std::string_view argument = {},
            std::int16_t number = 0) {
    if (warnings_)
      warnings_->push_back({kind, text_.line_at(token_begin), std::string(directive), std::string(argument), number});
  }

  // Warns of a number argument that is not plainly one.
  void check_number(std::string_view directive, std::string_view argument, std::size_t token_begin) {
    bool clean = false;
    const ChartWarning::Kind shape = number_shape(argument, clean);
    if (!clean) warn(shape, token_begin, directive, argument, chart_number(argument));
  }

  // Expects a token that starts with "." and a letter, as read_tokens checks, so `token[1]`
  // exists.
  Next directive(std::string_view token, std::size_t token_begin) {
    const auto is = [&](std::string_view name) { return equal_ignoring_ascii_case(token, name); };
    const bool voice = is(".voice") || ((token[1] == 'v' || token[1] == 'V') && token.size() > 2 &&
                                        is_ascii_digit(static_cast<unsigned char>(token[2])));
    if (is(".endchart")) return Next::stop;
    if (is(".endrep")) {
      // The event is stored even when no repeat is open; the walk passes over such an EndRepeat.
      if (!append(make_event(EndRepeat))) return Next::stop;
      if (!open_repeats_.empty()) {
        open_repeats_.pop_back();
      } else {
        warn(ChartWarning::end_without_repeat, token_begin, token);
      }
      return Next::go_on;
    }
    if (is(".timechart")) return Next::go_on;
    if (!voice && !is(".rep") && !is(".opm") && !is(".wait") && !is(".speed")) {
      warn(ChartWarning::unknown_directive, token_begin, token);
      // The unknown directive takes no argument: the token after it is read as an entry of its
      // own, and its text is added to this warning if it is not a directive.
      if (warnings_) after_unknown_ = warnings_->size() - 1;
      return Next::go_on;
    }

    // These take the next token, whatever it is; at the end of the file they do nothing.
    const auto argument = text_.next_token();
    if (!argument) return Next::go_on;
    if (voice) {
      // Tested before the length, so a voice that no longer fits the table ends the reading
      // instead of failing it.
      if (chart_.count >= Timechart::capacity) return Next::stop;
      if (!fits("voice name", *argument, token_begin)) return Next::refuse;
      ChartEvent event = make_event(Voice);
      event.Name = std::string(*argument);
      // The third character gives the number: ".v2" gives 2 and ".v7" gives 4, as does ".voice",
      // whose third character is "o".
      event.First = (token[2] >= '0' && token[2] <= '3') ? static_cast<std::int16_t>(token[2] - '0') : 4;
      return append(std::move(event)) ? Next::go_on : Next::stop;
    }
    if (is(".opm")) return Next::go_on;  // its argument is passed over
    check_number(token, *argument, token_begin);
    const std::int16_t number = chart_number(*argument);
    if (is(".rep")) {
      // A count of 0, which is also what a non-number reads as, stores no event and opens nothing,
      // so the next .endrep acts on the repeat around it, if there is one. A negative count is
      // stored, and its passage plays once.
      if (number == 0) return Next::go_on;
      ChartEvent event = make_event(Repeat);
      event.First = number;
      if (!append(std::move(event))) return Next::stop;
      if (open_repeats_.size() < max_open_repeats)
        open_repeats_.push_back({text_.line_at(token_begin), std::string(token), std::string(*argument), number});
      return Next::go_on;
    }
    // Holds for events made from here on, until the next .wait; 0 leaves the old value in force.
    if (is(".wait") && number != 0) wait_ = number;
    if (is(".speed") && number != 0) speed_ = number;
    return Next::go_on;
  }

  bool picture_entry(std::string_view token, std::size_t token_begin) {
    ChartEvent event = make_event(Picture);
    const bool absolute = token[0] == '\\' || token[0] == '/' || (token.size() > 1 && token[1] == ':');
    // Joined without a separator, so the directory must bring its own, as chart_directory_of's
    // result does.
    std::string path = absolute ? std::string(token) : directory_ + std::string(token);

    text_.skip_blanks_and_comments();
    if (text_.peek() == '[') {
      text_.advance();
      text_.skip_blanks_and_comments();
      // Digit runs take no sign, so "p[-5]" reads as 0, then "-", then 5: the range 0 to 5.
      event.First = text_.read_digit_run();
      text_.skip_blanks_and_comments();
      event.Last = event.First;
      if (text_.peek() == '-') {
        text_.advance();
        text_.skip_blanks_and_comments();
        event.Last = text_.read_digit_run();
      }
      // The sign follows the direction of the range: "p[10-1:3]" gets step -3 and gives 10, 7, 4,
      // 1. The step read below is at most 32767, so the product fits 16 bits.
      event.Step = event.First > event.Last ? -1 : 1;
      text_.skip_blanks_and_comments();
      if (text_.peek() == ':') {
        text_.advance();  // the step's digits must follow the ":" directly
        const std::int16_t step = text_.read_digit_run();
        if (step > 0) event.Step = static_cast<std::int16_t>(event.Step * step);
      }
      // A plain search: a "]" inside a comment here still closes the range.
      if (!text_.skip_past(']')) return true;  // the file ended inside the range: entry dropped
    } else {
      // A name without a range can carry its number in its last three digits: "cut012.bmp" becomes
      // "cut" with frame 12, and "p1234" becomes "p1" with frame 234. The walk puts the digits
      // back with "%03d".
      if (path.size() > 4 && ends_with_ignoring_ascii_case(path, ".BMP")) path.resize(path.size() - 4);
      const std::size_t n = path.size();
      if (n > 3 && is_ascii_digit(static_cast<unsigned char>(path[n - 3])) &&
          is_ascii_digit(static_cast<unsigned char>(path[n - 2])) && is_ascii_digit(static_cast<unsigned char>(path[n - 1]))) {
        const int number = (path[n - 3] - '0') * 100 + (path[n - 2] - '0') * 10 + (path[n - 1] - '0');
        // First and Last of 0 mean a name without number, so "cut000" keeps its zeros in the name.
        if (number != 0) {
          path.resize(n - 3);
          event.First = event.Last = static_cast<std::int16_t>(number);
        }
      }
      event.Step = 1;
    }
    // Tested before the length, so an overlong path past the table's end is not refused.
    if (chart_.count >= Timechart::capacity) return true;  // past the 256th event: dropped, reading goes on
    if (!fits("picture path", path, token_begin)) return false;
    event.Name = std::move(path);
    append(std::move(event));
    return true;
  }

  ChartEvent make_event(ChartEventKind kind) const {
    ChartEvent event;
    event.Kind = kind;
    event.Wait = wait_;
    event.Speed = speed_;
    return event;
  }

  bool append(ChartEvent event) {
    if (chart_.count >= Timechart::capacity) return false;
    chart_.events[static_cast<std::size_t>(chart_.count++)] = std::move(event);
    return true;
  }

  bool fits(const char* what, std::string_view value, std::size_t token_begin) {
    if (value.size() <= max_chart_path_length) return true;
    if (error_) {
      *error_ = "line " + std::to_string(text_.line_at(token_begin)) + ": " + what + " of " + std::to_string(value.size()) +
                " bytes is longer than the " + std::to_string(max_chart_path_length) + " bytes allowed: " + entry_excerpt(value);
    }
    return false;
  }

  Timechart& chart_;
  ChartText text_;
  std::string directory_;
  std::string* error_;
  std::vector<ChartWarning>* warnings_;
  std::vector<OpenRepeat> open_repeats_;
  std::optional<std::size_t> after_unknown_;  // the warning of an unknown directive just read
  std::int16_t wait_ = 1;
  std::int16_t speed_ = 2;
};

// Old events stay in the array; only those below `count` belong to the chart, and append
// overwrites each slot whole.
void clear(Timechart& chart) { chart.count = 0; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the whole file; false with `error` filled when it cannot.
bool read_file(const std::string& path, std::string& bytes, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Linux lets fopen open a directory for reading and fails only at the read, so it is told apart
  // here.
  if (::fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "it is a directory";
    return false;
  }
  char buffer[65536];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    // Tested before the append, so `bytes` never grows past the limit.
    if (bytes.size() + got > max_chart_file_size) {
      error = "it is larger than " + std::to_string(max_chart_file_size >> 20) + " MiB, so it cannot be a timechart";
      return false;
    }
    bytes.append(buffer, got);
    // A short read means the end of the file or an error; ferror below tells which.
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string chart_directory_of(std::string_view file_name) {
  const std::size_t separator = last_path_separator(file_name);
  if (separator != std::string_view::npos) return std::string(file_name.substr(0, separator + 1));
  if (file_name.size() > 1 && file_name[1] == ':') return std::string(file_name.substr(0, 2));
  return {};
}

std::string timechart_file_path(std::string_view file_name) {
  std::string path(file_name);
  // A bare ".TCH" has no name before it, so it gets the extension too: ".TCH.TCH".
  if (!(path.size() > 4 && ends_with_ignoring_ascii_case(path, ".TCH"))) path += ".TCH";
  return path;
}

int load_timechart_from_bytes(Timechart& chart, std::string_view bytes, std::string_view chart_directory, std::string* error,
                           std::vector<ChartWarning>* warnings) {
  clear(chart);
  if (warnings) warnings->clear();
  ChartReader reader(chart, bytes, chart_directory, error, warnings);
  if (!reader.read()) {
    // A refused entry leaves no partial chart: the events stored before it go, and so do the
    // warnings.
    clear(chart);
    if (warnings) warnings->clear();
    return 0;
  }
  return 1;
}

int LoadTimechart(Timechart& chart, const std::string& file_name, std::string* error, std::vector<ChartWarning>* warnings) {
  clear(chart);
  if (warnings) warnings->clear();
  const std::string path = timechart_file_path(file_name);
  if (path.size() > max_chart_path_length) {
    if (error) *error = "the timechart name " + entry_excerpt(path) + " is longer than " + std::to_string(max_chart_path_length) + " bytes";
    return 0;
  }
  const auto found = find_existing_file(path);
  std::string bytes;
  // Stands only when no file was found; read_file replaces it when it fails.
  std::string why = "no such file";
  if (!found || !read_file(*found, bytes, why)) {
    std::printf("cannot open %s\n", path.c_str());
    std::fflush(stdout);
    if (error) *error = "cannot open " + display_name(path) + ": " + why;
    return 0;
  }
  std::string reason;
  // The directory comes from the name as the caller gave it, not from the path that was found.
  // `reason` starts with "line N:", so the path goes in front of it.
  if (!load_timechart_from_bytes(chart, bytes, chart_directory_of(file_name), &reason, warnings)) {
    if (error) *error = display_name(path) + " " + reason;
    return 0;
  }
  return 1;
}
