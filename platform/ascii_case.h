#pragma once
// ASCII letter case, the only case names, options, keywords and extensions are folded in: every
// byte outside A-Z and a-z (the bytes of Shift-JIS and UTF-8 characters among them) stays as it is.
#include <string>
#include <string_view>

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
// The C0 controls and DEL, the bytes a terminal may act on.
constexpr bool ascii_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// `text` with A-Z lowered.
std::string ascii_lowered(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix);
