// --list's lines: a name never breaks its line or adds a field, and bash reads a quoted one back.
#include "app/running_order.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct NameCase {
  std::string name;
  std::string listed;
};

TEST(RunningOrder, NamesAreQuotedOnlyWhenTheyHoldControlCharacters) {
  const NameCase cases[] = {
      {"pic001.BMP", "pic001.BMP"},
      {"\\dos\\d004.BMP", "\\dos\\d004.BMP"},          // separators stay as they are
      {"\x95\x5C" "001.BMP", "\x95\x5C" "001.BMP"},    // Shift-JIS with a 0x5C second byte
      {"it's.BMP", "it's.BMP"},
      {"dir\nx/a001.BMP", "$'dir\\nx/a001.BMP'"},
      {"a\tb\rc", "$'a\\tb\\rc'"},
      {"esc\x1b[2J\x7f", "$'esc\\x1B[2J\\x7F'"},
      {"\x01" "9", "$'\\x019'"},
      {"q'\\\n", "$'q\\'\\\\\\n'"},
      {"$'x'", "$'$\\'x\\''"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(listed_name(c.name), c.listed) << c.name;
  EXPECT_EQ(running_order_line("a\nb", 3, 4), "$'a\\nb'\t3\t4\n");
}

// bash is the reader the quoting is written for: every byte but NUL comes back as it went in.
TEST(RunningOrder, BashReadsEveryQuotedNameBack) {
  std::string name = "x";
  for (int byte = 1; byte < 256; ++byte) name += char(byte);
  name += "9'\\";
  const std::string listed = listed_name(name);
  ASSERT_EQ(listed.find('\n'), std::string::npos);
  ASSERT_EQ(listed.find('\t'), std::string::npos);

  char script_path[] = "/tmp/quenbel-list-XXXXXX";
  const int fd = mkstemp(script_path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream script(script_path, std::ios::binary);
    script << "name=" << listed << "\nprintf '%s' \"$name\"\n";
  }
  std::string decoded;
  if (FILE* pipe = popen(("LC_ALL=C bash " + std::string(script_path)).c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) decoded.append(buffer.data(), got);
    pclose(pipe);
  }
  std::remove(script_path);
  EXPECT_EQ(decoded, name);
}

}  // namespace
