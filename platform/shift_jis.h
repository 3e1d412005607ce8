#pragma once
// Shift-JIS (code page 932) names and texts beside UTF-8 ones.
#include <optional>
#include <string>
#include <string_view>

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Converts CP932 bytes to UTF-8; nullopt when they are not valid CP932.
std::optional<std::string> cp932_to_utf8(std::string_view bytes);

// Converts UTF-8 text to CP932; nullopt when it is not valid UTF-8 or has a character CP932 lacks.
std::optional<std::string> utf8_to_cp932(std::string_view text);

// A name made fit to show: the bytes when they are UTF-8, else their CP932 reading, else the
// bytes with every invalid one replaced by U+FFFD.
std::string display_name(std::string_view bytes);

// True when the byte opens a Shift-JIS double-byte character.
constexpr bool is_shift_jis_lead_byte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
// True when the byte may stand second in a Shift-JIS double-byte character.
constexpr bool is_shift_jis_trail_byte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}
