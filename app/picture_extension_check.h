#pragma once
// What a source picture extension may be, wherever it comes from (-X, the settings file, the
// picture-format commands).
#include <cstddef>
#include <string>
#include <string_view>

// The longest extension, in bytes: it must fit 16 bytes with its terminating NUL.
inline constexpr std::size_t PictureExtensionCapacity = 15;

// "" when `extension` may be used, else why not, as the end of a sentence ("is longer than ...").
// An extension is written into the settings file as one line, so a control character (a line
// break above all) would let it write a second line there: such extensions are refused.
std::string picture_extension_problem(std::string_view extension);
