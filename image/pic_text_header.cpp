/*
 * Converts between a PicHeader and its text form, one token at a time. Reading turns each key into
 * a 1-based table index, which selects how the values after it are stored, until the 0x1A token;
 * the stream then stands on the byte after it. Writing goes back from stored indices to words
 * through the same tables, so their order binds both directions.
 */
#include "image/pic_text_header.h"

#include <algorithm>

namespace {

constexpr int header_end = 0x1A;

bool is_single(int c) { return c == '{' || c == '}' || c == '(' || c == ')'; }

bool is_end_token(const std::string& token) { return token.size() == 1 && token[0] == char(header_end); }

// A value token is missing when there is none or when the header ends instead.
bool next_value(std::FILE* stream, std::string& token) {
  return pic_next_token(stream, token) && !is_end_token(token);
}

// Reads "{ word value word value ... }" into the table. A word directly followed by "}" is
// dropped; an unknown word ends the block, which must then stand at "}".
template <std::size_t Slots>
bool read_pairs(std::FILE* stream, std::span<const std::string_view> words, PicPairTable<Slots>& table) {
  std::string token;
  // A true result means at least one character, so token[0] exists.
  if (!next_value(stream, token) || token[0] != '{') return false;
  std::size_t at = 0;
  bool have_token = false;
  for (;;) {
    have_token = pic_next_token(stream, token);
    if (!have_token || is_end_token(token) || token == "}") break;
    const std::int16_t word = pic_keyword_index(words, token);
    // The unknown word is still in token, so the check after the loop fails and the header is
    // refused.
    if (word == 0) break;
    have_token = pic_next_token(stream, token);
    if (!have_token || is_end_token(token) || token == "}") break;
    // Tested before storing, so the last slot stays free for the closing zero: with 4 slots, a
    // fourth pair is refused.
    if (at == table.max_pairs) return false;  // more pairs than the table holds
    table.index[at] = word;
    table.value[at] = pic_header_number(token);
    ++at;
  }
  if (!have_token || token != "}") return false;
  // A block given twice is filled again from slot 0; the zero cuts off what the earlier one left.
  table.index[at] = 0;
  return true;
}

// Takes exactly count tokens, whatever they are. In "pxn 640 pxs 4 3" the word "pxs" is taken as
// the height and counts 0; "4" is then looked up as a key and the header is refused.
bool read_numbers(std::FILE* stream, std::int16_t* values, int count) {
  std::string token;
  for (int i = 0; i < count; ++i) {
    if (!next_value(stream, token)) return false;
    values[i] = pic_header_number(token);
  }
  return true;
}

// The case numbers are 1-based places in pic_keys, "mod" 1 to "dst" 7, and must change with that
// table.
bool read_entry(std::FILE* stream, std::int16_t key, PicHeader& header) {
  std::string token;
  switch (key) {
    case 1:
      if (!next_value(stream, token)) return false;
      header.mod = pic_keyword_index(pic_mode_words, token);
      return header.mod != 0;
    case 2: return read_numbers(stream, header.pxn, 2);
    case 3: return read_numbers(stream, header.pxs, 2);
    case 4: return read_numbers(stream, header.pnt, 2);
    case 5: return read_numbers(stream, &header.frm, 1);
    case 6: return read_pairs(stream, pic_channel_words, header.cst);
    case 7: return read_pairs(stream, pic_record_words, header.dst);
    default: return false;
  }
}

// The word for a 1-based index, or empty when there is none.
std::string_view word_for(std::span<const std::string_view> table, std::int16_t index) {
  // Index 0 has to be caught here, as 0 - 1 would wrap to a huge subscript.
  return index >= 1 && std::size_t(index) <= table.size() ? table[std::size_t(index) - 1] : std::string_view();
}

template <std::size_t Slots>
bool write_pairs(std::FILE* stream, const char* key, std::span<const std::string_view> words,
                 const PicPairTable<Slots>& table) {
  std::fprintf(stream, "%s {\r\n", key);
  for (std::size_t i = 0; i < table.max_pairs && table.index[i] != 0; ++i) {
    const std::string_view word = word_for(words, table.index[i]);
    if (word.empty()) return false;
    std::fprintf(stream, "%.*s %d\r\n", int(word.size()), word.data(), table.value[i]);
  }
  std::fputs("}\r\n", stream);
  return true;
}

}  // namespace

bool pic_next_token(std::FILE* stream, std::string& token) {
  token.clear();
  int c;
  // 0x1A lies among the separators but is a token of its own, so it is looked at first.
  do {
    c = std::getc(stream);
    // EOF is negative and would pass for a separator below, looping forever, so it is tested
    // first.
    if (c == EOF) return false;
  } while (c <= 0x20 && c != header_end);
  token.push_back(char(c));
  if (c == header_end || is_single(c)) return true;
  for (;;) {
    c = std::getc(stream);
    if (c == EOF) return false;
    if (is_single(c) || c == header_end) {
      // Left for the next call: "5}" gives "5", then "}".
      std::ungetc(c, stream);
      return true;
    }
    if (c <= 0x20) return true;
    if (token.size() == pic_token_limit) return false;
    token.push_back(char(c));
  }
}

// Counting from 1 leaves 0 free to mean absent and to end a pair table; "len" in pic_record_words
// gives 3.
std::int16_t pic_keyword_index(std::span<const std::string_view> table, std::string_view word) {
  const auto found = std::find(table.begin(), table.end(), word);
  return found == table.end() ? 0 : std::int16_t(found - table.begin() + 1);
}

std::int16_t pic_header_number(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  std::int32_t value = 0;
  // Capping at 32768 on each digit keeps value * 10 from overflowing however long the number is.
  // The cap is one above the positive limit so that "-32768" survives; "70000" stops at 32768 and
  // is clamped to 32767.
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
    value = std::min<std::int32_t>(value * 10 + (token[i] - '0'), 32768);
  if (negative) value = -value;
  return std::int16_t(std::clamp<std::int32_t>(value, -32768, 32767));
}

bool pic_read_header(std::FILE* stream, PicHeader& header) {
  std::string token;
  if (!pic_next_token(stream, token) || token != "image") return false;
  // Only the tables are reset: a number or mode the header does not give keeps the caller's value.
  header.cst = {};
  header.dst = {};
  for (;;) {
    if (!pic_next_token(stream, token) || std::ferror(stream)) return false;
    // No key is required, so "image" and 0x1A alone succeed; callers check the fields they need.
    if (is_end_token(token)) return true;
    const std::int16_t key = pic_keyword_index(pic_keys, token);
    if (key == 0 || !read_entry(stream, key, header)) return false;
  }
}

bool pic_write_header(std::FILE* stream, const PicHeader& header) {
  const std::string_view mode = word_for(pic_mode_words, header.mod);
  // Checked before the first byte goes out; a bad index in a pair table is found only after part
  // of the header is written.
  if (mode.empty()) return false;
  std::fprintf(stream, "image\r\nmod %.*s\r\n", int(mode.size()), mode.data());
  std::fprintf(stream, "pxn %d %d\r\npxs %d %d\r\npnt %d %d\r\nfrm %d\r\n", header.pxn[0], header.pxn[1],
               header.pxs[0], header.pxs[1], header.pnt[0], header.pnt[1], header.frm);
  if (!write_pairs(stream, "cst", pic_channel_words, header.cst)) return false;
  if (!write_pairs(stream, "dst", pic_record_words, header.dst)) return false;
  std::fputc(header_end, stream);
  // The stream's error indicator stays set, so one test covers the writes above.
  return !std::ferror(stream);
}
