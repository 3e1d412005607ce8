/*
 * Builds the text of one frame: running_order_line takes the name from listed_name, which escapes
 * it only when needs_quoting finds it ambiguous, then adds the two numbers.
 */
#include "app/running_order.h"

#include <cstdio>

#include "platform/ascii_case.h"

namespace {

bool needs_quoting(std::string_view name) {
  // A plain name starting with $' would be taken for a quoted one, so it is quoted too: $'a is
  // listed as $'$\'a'.
  if (name.substr(0, 2) == "$'") return true;
  for (const char c : name)
    if (ascii_control(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace

std::string listed_name(std::string_view name) {
  if (!needs_quoting(name)) return std::string(name);
  std::string quoted = "$'";
  quoted.reserve(name.size() + 8);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      case '\\': quoted += "\\\\"; break;
      case '\'': quoted += "\\'"; break;
      default:
        if (ascii_control(byte)) {
          // Two digits always: bash reads at most two after \x, so a digit that follows stays a byte.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '\'';
  return quoted;
}

std::string running_order_line(std::string_view name, std::int16_t wait, std::int16_t speed) {
  // An int16_t prints as at most six characters (-32768), so two of them with tabs, line end and
  // NUL need 16 bytes.
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "\t%d\t%d\n", int(wait), int(speed));
  return listed_name(name) + numbers;
}
