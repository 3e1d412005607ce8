#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // Every byte but A-Z / a-z is kept: "@" and "[" border "A" and "Z", "`" and "{" border "a" and "z".
  EXPECT_EQ(ascii_lowered("@AZ[`az{09.TCH"), "@az[`az{09.tch");
  EXPECT_EQ(ascii_lowered("\x83\x41\xE8\xA1\xA8"), "\x83\x61\xE8\xA1\xA8");
  for (int byte = 0; byte < 256; ++byte) {
    const char c = char(byte);
    const bool upper = byte >= 'A' && byte <= 'Z', lower = byte >= 'a' && byte <= 'z';
    EXPECT_EQ(ascii_lower(c), upper ? char(byte + 32) : c) << byte;
    EXPECT_EQ(ascii_upper(c), lower ? char(byte - 32) : c) << byte;
  }
}

TEST(AsciiCase, ComparesIgnoringCase) {
  const struct {
    std::string a, b;
    bool equal, b_ends_a;
  } cases[] = {
      {"frame.BMP", "FRAME.bmp", true, true},
      {"x.ppm", ".PPM", false, true},
      {"x.ppm", "x.pp", false, false},
      {"ab", "abc", false, false},
      {"a@", "a`", false, false},  // "@" and "`" differ by the case bit, but are no letters
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ends_with_ignoring_ascii_case(c.a, c.b), c.b_ends_a) << c.a << " / " << c.b;
  }
}

}  // namespace
