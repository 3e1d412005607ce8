/*
 * Checks the length, then each byte, and reports the first problem: 15 bytes can pass, 16 cannot,
 * and an empty extension passes.
 */
#include "app/picture_extension_check.h"

#include "platform/ascii_case.h"

std::string picture_extension_problem(std::string_view extension) {
  if (extension.size() > PictureExtensionCapacity)
    return "is longer than " + std::to_string(PictureExtensionCapacity) + " characters";
  for (char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    if (ascii_control(byte)) return "holds a control character";
  }
  return {};
}
