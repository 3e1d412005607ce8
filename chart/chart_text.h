#pragma once
// The character and token level of timechart files.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ChartText {
 public:
  // Takes the file's bytes as text: every carriage return is dropped and a Ctrl-Z ends it.
  explicit ChartText(std::string_view bytes);

  bool at_end() const { return pos_ >= text_.size(); }
  // The next character without taking it, or -1 at the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  void advance() {
    if (!at_end()) ++pos_;
  }

  // Passes over blanks and "/* ... */" comments (an unclosed comment runs to the end).
  void skip_blanks_and_comments();
  // The next token after blanks and comments; nullopt at the end.
  std::optional<std::string_view> next_token();
  // A run of decimal digits at the current place (no sign), saturated at 32767; 0 when none.
  std::int16_t read_digit_run();
  // Passes over everything up to and including the next `c`; false when there is none.
  bool skip_past(char c);

  std::size_t position() const { return pos_; }
  // 1-based line of a position, for messages.
  std::size_t line_at(std::size_t pos) const;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// An optional sign and decimal digits at the start of `token`, saturated to the signed 16-bit
// range; 0 when the token does not start so.
std::int16_t chart_number(std::string_view token);
