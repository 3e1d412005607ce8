#pragma once
// Reading a number the way the C run-time's atoi/atol do: leading blanks, one sign, digits up
// to the first non-digit, 0 when there are none.
#include <cstdint>
#include <string_view>

// The value in 32 bits: digits beyond the range wrap modulo 2^32 instead of being undefined.
std::int32_t read_decimal_prefix(std::string_view text);
