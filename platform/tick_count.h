#pragma once
#include <cstdint>

// Milliseconds since an arbitrary start, from a steady clock; wraps around at 2^32 like the
// Windows counter, so compare two readings by unsigned subtraction.
std::uint32_t GetTickCount();
