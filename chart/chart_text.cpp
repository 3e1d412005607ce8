#include "chart/chart_text.h"

#include <algorithm>

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

bool is_single_token(unsigned char c) {
  return c == '(' || c == ')' || c == '{' || c == '}' || c == '[' || c == ']';
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Accumulates decimal digits without overflow: the value stops growing past `limit`.
struct SaturatingNumber {
  std::int32_t value = 0;
  void add_digit(unsigned char c, std::int32_t limit) { value = std::min(value * 10 + (c - '0'), limit + 1); }
};

}  // namespace

ChartText::ChartText(std::string_view bytes) {
  const std::size_t end = std::min(bytes.find('\x1A'), bytes.size());
  text_.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    if (bytes[i] != '\r') text_ += bytes[i];
  }
}

void ChartText::skip_blanks_and_comments() {
  while (!at_end()) {
    if (is_blank(static_cast<unsigned char>(text_[pos_]))) {
      ++pos_;
    } else if (text_.compare(pos_, 2, "/*") == 0) {
      // The closing "*/" is searched after the opening one, so "/*/" does not close itself.
      const std::size_t close = text_.find("*/", pos_ + 2);
      pos_ = close == std::string::npos ? text_.size() : close + 2;
    } else {
      return;
    }
  }
}

std::optional<std::string_view> ChartText::next_token() {
  skip_blanks_and_comments();
  if (at_end()) return std::nullopt;
  const std::size_t begin = pos_;
  const auto first = static_cast<unsigned char>(text_[pos_++]);
  if (!is_single_token(first)) {
    // Whatever the first character is, the token goes on over bytes above 0x20 up to one of
    // the single-character tokens or a "/*"; the end of the text ends it too.
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c <= 0x20 || is_single_token(c) || text_.compare(pos_, 2, "/*") == 0) break;
      ++pos_;
    }
  }
  return std::string_view(text_).substr(begin, pos_ - begin);
}

std::int16_t ChartText::read_digit_run() {
  SaturatingNumber number;
  while (!at_end() && is_digit(static_cast<unsigned char>(text_[pos_]))) {
    number.add_digit(static_cast<unsigned char>(text_[pos_++]), INT16_MAX);
  }
  return static_cast<std::int16_t>(std::min<std::int32_t>(number.value, INT16_MAX));
}

bool ChartText::skip_past(char c) {
  const std::size_t found = text_.find(c, pos_);
  if (found == std::string::npos) {
    pos_ = text_.size();
    return false;
  }
  pos_ = found + 1;
  return true;
}

std::size_t ChartText::line_at(std::size_t pos) const {
  const auto end = text_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, text_.size()));
  return 1 + static_cast<std::size_t>(std::count(text_.begin(), end, '\n'));
}

std::int16_t chart_number(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  SaturatingNumber number;
  // -32768 is one further from zero than 32767.
  const std::int32_t limit = negative ? -static_cast<std::int32_t>(INT16_MIN) : INT16_MAX;
  for (; i < token.size() && is_digit(static_cast<unsigned char>(token[i])); ++i) number.add_digit(static_cast<unsigned char>(token[i]), limit);
  const std::int32_t magnitude = std::min(number.value, limit);
  return static_cast<std::int16_t>(negative ? -magnitude : magnitude);
}
