#pragma once
// The text header of the run-length PIC format: "image", key/value entries, the byte 0x1A.
//
//   image
//   mod rln
//   pxn 640 480
//   cst { grn 5 red 5 blu 5 trp 1 }
//   dst { col 16 len 16 }
//   <0x1A>
//
// Bytes 0x00-0x20 separate tokens; "{", "}", "(", ")" and 0x1A are tokens of their own even when
// they touch other characters. Keys and words are compared exactly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t pic_token_limit = 255;  // characters of one token

// 1-based indices into these tables are what PicHeader stores.
inline constexpr std::array<std::string_view, 7> pic_keys = {"mod", "pxn", "pxs", "pnt", "frm", "cst", "dst"};
inline constexpr std::array<std::string_view, 3> pic_mode_words = {"non", "rln", "cmp"};
inline constexpr std::array<std::string_view, 6> pic_channel_words = {"grn", "red", "blu", "msk", "trp", "opt"};
inline constexpr std::array<std::string_view, 3> pic_record_words = {"col", "plt", "len"};

inline constexpr std::int16_t pic_mode_rln = 2;
inline constexpr std::int16_t pic_channel_grn = 1, pic_channel_red = 2, pic_channel_blu = 3, pic_channel_trp = 5;
inline constexpr std::int16_t pic_record_col = 1, pic_record_len = 3;

// A table of (word index, value) pairs ended by a zero index; the last slot holds only the end.
template <std::size_t Slots>
struct PicPairTable {
  std::array<std::int16_t, Slots> index{};
  std::array<std::int16_t, Slots> value{};
  static constexpr std::size_t max_pairs = Slots - 1;
};

struct PicHeader {
  std::int16_t mod = 0;
  std::int16_t pxn[2] = {0, 0};
  std::int16_t pxs[2] = {0, 0};
  std::int16_t pnt[2] = {0, 0};
  std::int16_t frm = 0;
  PicPairTable<32> cst;  // at most 31 channels, most significant first
  PicPairTable<4> dst;   // at most 3 record fields
};

// The next token into token. False at end of file (also inside a word, which is then lost), on
// a stream error, and for a token longer than pic_token_limit characters.
bool pic_next_token(std::FILE* stream, std::string& token);

// 1-based index of word in table, 0 when absent.
std::int16_t pic_keyword_index(std::span<const std::string_view> table, std::string_view word);

// Leading sign and digits; a token without digits counts 0. Values beyond 16 bits are clamped.
std::int16_t pic_header_number(std::string_view token);

// Reads the header from the stream's position up to and including the 0x1A. False for a
// malformed header, a stream error, or more pairs than a table holds.
bool pic_read_header(std::FILE* stream, PicHeader& header);

// Writes the header, every line ended by CR LF, then 0x1A. False when the stream reports an
// error or the header holds an index no word stands for.
bool pic_write_header(std::FILE* stream, const PicHeader& header);
