#include "app/decimal_text.h"

#include <cstddef>

std::int32_t read_decimal_prefix(std::string_view text) {
  std::size_t at = 0;
  // The blanks of isspace() in the "C" locale; bytes 0x80 and above are never blanks.
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Unsigned arithmetic wraps by definition, so an overlong number keeps its low 32 bits.
  std::uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = value * 10u + std::uint32_t(text[at] - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}
