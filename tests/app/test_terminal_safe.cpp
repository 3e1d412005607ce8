#include <gtest/gtest.h>

#include <string>

#include "app/console_frontend.h"

namespace {

struct TerminalCase {
  std::string text;
  std::string shown;
};

TEST(TerminalSafe, ControlCharactersAreWrittenAsEscapes) {
  const TerminalCase cases[] = {
      {"pic001.BMP", "pic001.BMP"},
      {"a\x1B[2Jb", "a\\x1B[2Jb"},               // an escape sequence from a damaged chart
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"del\x7F", "del\\x7F"},
      {"c1 \xC2\x9B" "31m", "c1 \\x9B31m"},      // CSI as a UTF-8 C1 control
      {"\xE8\xA1\xA8.BMP", "\xE8\xA1\xA8.BMP"},  // 表 stays as it is
      {"nbsp\xC2\xA0\xC3\xA9", "nbsp\xC2\xA0\xC3\xA9"},
      {"end\xC2", "end\xC2"},
  };
  for (const TerminalCase& c : cases) EXPECT_EQ(terminal_safe(c.text), c.shown) << c.shown;
}

}  // namespace
