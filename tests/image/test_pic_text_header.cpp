// The text header of the run-length PIC format: tokens, numbers, the reader and the writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/pic_text_header.h"

namespace {

// Lets unique_ptr close the stream at the end of a test; unique_ptr does not call its deleter for
// a null pointer.
struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// A read stream over a copy of the text (which may hold NUL bytes).
struct TextStream {
  // fmemopen works on the memory it is given, so the stream is opened over the member copy and not
  // over the argument, which may be gone sooner. The explicit size lets NUL bytes through.
  explicit TextStream(const std::string& text) : data(text), stream(fmemopen(data.data(), data.size(), "rb")) {}
  // Must stay declared before the stream: it has to exist when the stream is opened and outlive it
  // when both are destroyed.
  std::string data;
  Stream stream;
};

// Collects tokens until the first refusal, which may be the end of the file or a word that is too
// long; the list alone does not tell which.
std::vector<std::string> all_tokens(const std::string& text) {
  TextStream in(text);
  std::vector<std::string> tokens;
  std::string token;
  while (pic_next_token(in.stream.get(), token)) tokens.push_back(token);
  return tokens;
}

TEST(PicTextHeader, Tokens) {
  using V = std::vector<std::string>;
  const std::string end(1, '\x1A');
  // Most texts end in a blank or line end because a word cut off by the end of the file is not
  // returned. The case with a NUL gives its length, 6, since a plain literal would stop at the
  // NUL, which separates words like a blank.
  const std::pair<std::string, V> cases[] = {
      {"cst{grn 5}\n", {"cst", "{", "grn", "5", "}"}},
      {"image\r\nmod rln\r\n", {"image", "mod", "rln"}},
      {std::string("a\0b\tc ", 6), {"a", "b", "c"}},
      {"frm 1" + end, {"frm", "1", end}},                     // 0x1A ends a word and stands alone
      {" \x1A x", {end}},                                       // "x" at the end of the file is lost
      {"(x)y ", {"(", "x", ")", "y"}},
      {"\x81\x40\xFF ", {"\x81\x40\xFF"}},                      // bytes above 0x7F belong to words
      {std::string(255, 'w') + " ", {std::string(255, 'w')}},
      {std::string(256, 'w') + " ", {}},                        // longer than a token may be
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(all_tokens(text), expected) << text;
}

TEST(PicTextHeader, KeywordsAndNumbers) {
  // Positions count from 1, leaving 0 to mean an unknown word.
  EXPECT_EQ(pic_keyword_index(pic_keys, "mod"), 1);
  EXPECT_EQ(pic_keyword_index(pic_keys, "dst"), 7);
  EXPECT_EQ(pic_keyword_index(pic_keys, "DST"), 0);  // exact case
  EXPECT_EQ(pic_keyword_index(pic_channel_words, "trp"), 5);
  // Leading digits count and the rest is dropped; a text without digits gives 0. Values outside 16
  // bits stop at the nearest limit, 32767 or -32768, instead of wrapping.
  const std::pair<const char*, int> numbers[] = {{"640", 640},     {"-5", -5},        {"+7", 7},  {"abc", 0},
                                                 {"12ab", 12},     {"(", 0},          {"-", 0},   {"32767", 32767},
                                                 {"99999999999", 32767}, {"-99999999999", -32768}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(pic_header_number(text), value) << text;
}

// The blank after each pair keeps the next token separate: pairs("grn", 2) is "grn 1 grn 1 ".
std::string pairs(const char* word, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string(word) + " 1 ";
  return s;
}

struct HeaderCase {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(PicTextHeader, ReaderAcceptsAndRefuses) {
  const std::string end(1, '\x1A');
  const std::string dst = "dst { col 16 len 16 }\r\n";
  // The block limits are tested on both sides: 31 channels pass and 32 fail, 3 record fields pass
  // and 4 fail. A word counts only once its value follows, which is why a fourth word directly
  // before the brace does no harm.
  const HeaderCase cases[] = {
      {"complete", "image\r\nmod rln\r\npxn 640 480\r\npxs 4 3\r\npnt 0 0\r\nfrm 1\r\ncst {\r\ngrn 5\r\n}\r\n" + dst + end,
       true},
      {"entries in any order", "image " + dst + " pxn 1 2 mod cmp" + end, true},
      {"no entries", "image" + end, true},
      {"31 channels", "image cst { " + pairs("grn", 31) + "}" + end, true},
      {"32 channels", "image cst { " + pairs("grn", 32) + "}" + end, false},
      {"3 record fields", "image dst { " + pairs("col", 3) + "}" + end, true},
      {"4 record fields", "image dst { " + pairs("col", 4) + "}" + end, false},
      {"a fourth word without value is dropped", "image dst { " + pairs("col", 3) + "len }" + end, true},
      {"not image", "imagex" + end, false},
      {"unknown key", "image size 1 2" + end, false},
      {"unknown mode", "image mod rle" + end, false},
      {"value missing before 0x1A", "image pxn 640" + end, false},
      {"end of file before 0x1A", "image pxn 640 480 ", false},
      {"block without {", "image cst grn 5 }" + end, false},
      {"block without }", "image cst { grn 5 " + end, false},
      {"unknown word in a block", "image cst { grn 5 pink 3 }" + end, false},
      {"parenthesis as key", "image ( pxn 1 1 )" + end, false},
  };
  for (const HeaderCase& c : cases) {
    TextStream in(c.text);
    PicHeader h;
    EXPECT_EQ(pic_read_header(in.stream.get(), h), c.accepted) << c.name;
  }
}

TEST(PicTextHeader, ReaderValues) {
  // BODY is a literal of its own because a hex escape takes in all the hex digits that follow:
  // \x1AB would be read as one character. The braces stand against the words on purpose, as they
  // need no blanks.
  const std::string text =
      "image\r\nmod rln pxn 1 1 pxn 640 480 pxs ( 3 pnt -2 +9 frm 7\r\ncst{blu 5 red 6}dst { col 25 len 7 plt }\x1A"
      "BODY";
  TextStream in(text);
  PicHeader h;
  ASSERT_TRUE(pic_read_header(in.stream.get(), h));
  EXPECT_EQ(h.mod, pic_mode_rln);
  EXPECT_EQ(h.pxn[0], 640);  // a repeated key overwrites
  EXPECT_EQ(h.pxn[1], 480);
  EXPECT_EQ(h.pxs[0], 0);  // "(" where a number stands counts 0
  EXPECT_EQ(h.pxs[1], 3);
  EXPECT_EQ(h.pnt[0], -2);
  EXPECT_EQ(h.pnt[1], 9);
  EXPECT_EQ(h.frm, 7);
  // Entries keep the file's order as word positions, blu 3 and red 2, and a 0 ends the list.
  EXPECT_EQ(std::vector<int>(h.cst.index.begin(), h.cst.index.begin() + 3), (std::vector<int>{3, 2, 0}));
  EXPECT_EQ(h.cst.value[1], 6);
  // The last word, plt, has no value before the brace, so its place stays 0.
  EXPECT_EQ(std::vector<int>(h.dst.index.begin(), h.dst.index.end()), (std::vector<int>{1, 3, 0, 0}));
  EXPECT_EQ(h.dst.value[0], 25);
  EXPECT_EQ(h.dst.value[1], 7);
  // The fifth byte stays 0 and ends the string for the comparison.
  char rest[5] = {};
  EXPECT_EQ(std::fread(rest, 1, 4, in.stream.get()), 4u);  // the stream stands right after 0x1A
  EXPECT_STREQ(rest, "BODY");
}

TEST(PicTextHeader, WriterText) {
  PicHeader h;
  h.mod = pic_mode_rln;
  h.pxn[0] = 640;
  h.pxn[1] = 480;
  h.pxs[0] = 4;
  h.pxs[1] = 3;
  h.frm = 1;
  // The writer puts the channels out in this order; the unused places after them stay 0 and end
  // the list.
  const std::int16_t channels[] = {pic_channel_grn, pic_channel_red, pic_channel_blu, pic_channel_trp};
  const std::int16_t bits[] = {5, 5, 5, 1};
  for (int i = 0; i < 4; ++i) h.cst.index[i] = channels[i], h.cst.value[i] = bits[i];
  h.dst.index[0] = pic_record_col, h.dst.value[0] = 16;
  h.dst.index[1] = pic_record_len, h.dst.value[1] = 16;

  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_TRUE(pic_write_header(out, h));
  // The buffer and its size are only settled once the stream is flushed or closed, so they are
  // read after this. The memory then belongs to the caller and needs free.
  std::fclose(out);
  const std::string text(buffer, size);
  std::free(buffer);
  // Lines end in CR LF, but nothing follows the 0x1A, because the body starts right there. The pnt
  // entry is written as 0 0 although the test never sets it.
  EXPECT_EQ(text,
            "image\r\nmod rln\r\npxn 640 480\r\npxs 4 3\r\npnt 0 0\r\nfrm 1\r\ncst {\r\ngrn 5\r\nred 5\r\nblu 5\r\n"
            "trp 1\r\n}\r\ndst {\r\ncol 16\r\nlen 16\r\n}\r\n\x1A");

  // What the writer writes, the reader reads back.
  TextStream in(text);
  PicHeader back;
  ASSERT_TRUE(pic_read_header(in.stream.get(), back));
  EXPECT_EQ(back.pxn[0], 640);
  EXPECT_EQ(back.cst.index, h.cst.index);
  EXPECT_EQ(back.cst.value, h.cst.value);
  EXPECT_EQ(back.dst.index, h.dst.index);
}

}  // namespace
