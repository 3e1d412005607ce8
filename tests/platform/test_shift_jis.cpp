#include "platform/shift_jis.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IsValidUtf8, JudgesEachForm) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xE8\xA1\xA8", true},            // 表
      {"\xF0\x9F\x8E\xA5", true},        // U+1F3A5
      {"\x95\x5C", false},               // 表 in Shift-JIS
      {"\xC0\xAF", false},               // overlong "/"
      {"\xE0\x80\xAF", false},           // overlong "/"
      {"\xED\xA0\x80", false},           // a surrogate
      {"\xF4\x90\x80\x80", false},       // beyond U+10FFFF
      {"\xE8\xA1", false},               // cut short
      {"\xBF", false},                   // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Cp932, ConvertsBothWays) {
  const struct {
    std::string cp932, utf8;
  } pairs[] = {
      {"\x95\x5C", "\xE8\xA1\xA8"},                          // 表, second byte 0x5C
      {"\x83\x5C\x83\x74\x83\x67", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88"},  // ソフト
      {"\xB1\xC6\xD2", "\xEF\xBD\xB1\xEF\xBE\x86\xEF\xBE\x92"},  // half-width ｱﾆﾒ
      {"pic001.BMP", "pic001.BMP"},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(cp932_to_utf8(p.cp932), p.utf8);
    EXPECT_EQ(utf8_to_cp932(p.utf8), p.cp932);
  }
  EXPECT_EQ(cp932_to_utf8("\x95"), std::nullopt);           // a lead byte with nothing after it
  EXPECT_EQ(utf8_to_cp932("\xF0\x9F\x8E\xA5"), std::nullopt);  // no such character in CP932
  EXPECT_EQ(utf8_to_cp932("\x95\x5C"), std::nullopt);         // not UTF-8 to begin with
}

TEST(DisplayName, ShowsUtf8ThenCp932ThenReplacements) {
  EXPECT_EQ(display_name("\xE8\xA1\xA8.bmp"), "\xE8\xA1\xA8.bmp");
  EXPECT_EQ(display_name("\x95\x5C.bmp"), "\xE8\xA1\xA8.bmp");
  EXPECT_EQ(display_name("a\x95"), "a\xEF\xBF\xBD");  // neither: the bad byte is replaced
}

TEST(ShiftJisBytes, LeadAndTrailRanges) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(is_shift_jis_lead_byte(byte), (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) << b;
    EXPECT_EQ(is_shift_jis_trail_byte(byte), (b >= 0x40 && b <= 0xFC && b != 0x7F)) << b;
  }
}

}  // namespace
