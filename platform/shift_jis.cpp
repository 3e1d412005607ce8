/*
 * Checks UTF-8 by hand and leaves CP932 to iconv. display_name joins the two: it tries the bytes
 * as UTF-8, then as CP932, and at last steps through them with the sequence test that
 * is_valid_utf8 uses. Each conversion opens its own Converter, so calls share no iconv state.
 */
#include "platform/shift_jis.h"

#include <cerrno>
#include <iconv.h>

namespace {

// Length of the UTF-8 sequence at `bytes[pos]`, or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // Leads 0xC0 and 0xC1 could only spell ASCII in two bytes, so they end at 0 like a stray
  // continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end is invalid: 0xE3 0x81 as the last two bytes needs 3 and has 2.
  if (bytes.size() - pos < length) return 0;
  if (at(pos + 1) < low || at(pos + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(pos + i) < 0x80 || at(pos + i) > 0xBF) return 0;
  }
  return length;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  std::optional<std::string> convert(std::string_view in) {
    // If iconv does not know the character set, the result is nullopt just as for invalid input.
    if (!ok()) return std::nullopt;
    std::string out;
    // CP932 and UTF-8 grow at most threefold either way; the loop copes if not.
    out.resize(in.size() * 3 + 16);
    char* in_ptr = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    std::size_t used = 0;
    while (true) {
      // Recomputed on each round, because the resize below may move the buffer.
      char* out_ptr = out.data() + used;
      std::size_t out_left = out.size() - used;
      // iconv advances in_ptr and in_left past what it consumed, so after a full buffer the next
      // round resumes there. Empty input passes null, which only resets the conversion state.
      const std::size_t result = iconv(handle_, in_left ? &in_ptr : nullptr, &in_left, &out_ptr, &out_left);
      used = out.size() - out_left;
      if (result != static_cast<std::size_t>(-1)) {
        if (in_left == 0) break;
        continue;
      }
      if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not valid in the source set
      out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t handle_;
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::optional<std::string> cp932_to_utf8(std::string_view bytes) {
  Converter converter("UTF-8", "CP932");
  return converter.convert(bytes);
}

std::optional<std::string> utf8_to_cp932(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  Converter converter("CP932", "UTF-8");
  return converter.convert(text);
}

std::string display_name(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (auto decoded = cp932_to_utf8(bytes)) return *decoded;
  std::string shown;
  shown.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, pos);
    if (length == 0) {
      shown += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      // Skips a single byte, so valid text right after it survives: in this loop 0x41 0xFF 0x42
      // becomes A, U+FFFD, B.
      ++pos;
    } else {
      shown.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return shown;
}
