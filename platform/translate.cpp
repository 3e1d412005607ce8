#include "platform/translate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The English catalogue: en.po compiled by msgfmt into the GNU .mo format, built in as bytes.
extern const unsigned char quenbel_english_catalogue[];
extern const std::size_t quenbel_english_catalogue_size;

namespace {

bool is_c_locale(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("C@");
}

TextLanguage language_of_name(std::string_view name) {
  if (is_c_locale(name)) return TextLanguage::Japanese;
  const bool japanese = name.starts_with("ja") && (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
  return japanese ? TextLanguage::Japanese : TextLanguage::English;
}

bool set(const char* value) { return value != nullptr && *value != '\0'; }

// A read-only view of a .mo file: a header, then two tables of (length, offset) pairs for the
// original and translated strings; msgfmt sorts the originals, so they are searched by halving.
class MoCatalogue {
 public:
  MoCatalogue(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {
    if (size_ < 28) return;
    const std::uint32_t magic = word(0);
    if (magic == 0x950412deU) {
      swapped_ = false;
    } else if (magic == 0xde120495U) {
      swapped_ = true;
    } else {
      return;
    }
    count_ = word(8);
    originals_ = word(12);
    translations_ = word(16);
    if (std::uint64_t(originals_) + 8ULL * count_ > size_ || std::uint64_t(translations_) + 8ULL * count_ > size_)
      count_ = 0;
  }

  const char* find(const char* original) const {
    std::uint32_t low = 0;
    std::uint32_t high = count_;
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const char* candidate = string_at(originals_, middle);
      if (candidate == nullptr) return nullptr;
      const int order = std::strcmp(original, candidate);
      if (order == 0) {
        const char* found = string_at(translations_, middle);
        return found != nullptr && *found != '\0' ? found : nullptr;
      }
      if (order < 0)
        high = middle;
      else
        low = middle + 1;
    }
    return nullptr;
  }

 private:
  std::uint32_t word(std::size_t offset) const {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes_ + offset, sizeof value);
    return swapped_ ? __builtin_bswap32(value) : value;
  }

  // The string of table entry `index`, when it lies whole inside the catalogue and ends in NUL.
  const char* string_at(std::uint32_t table, std::uint32_t index) const {
    const std::uint32_t length = word(table + 8ULL * index);
    const std::uint32_t offset = word(table + 8ULL * index + 4);
    if (std::uint64_t(offset) + length >= size_ || bytes_[offset + length] != '\0') return nullptr;
    return reinterpret_cast<const char*>(bytes_ + offset);
  }

  const unsigned char* bytes_;
  std::size_t size_;
  bool swapped_ = false;
  std::uint32_t count_ = 0;
  std::uint32_t originals_ = 0;
  std::uint32_t translations_ = 0;
};

const MoCatalogue& english_catalogue() {
  static const MoCatalogue catalogue(quenbel_english_catalogue, quenbel_english_catalogue_size);
  return catalogue;
}

}  // namespace

TextLanguage language_for_locale(const char* language, const char* lc_all, const char* lc_messages, const char* lang) {
  const char* locale = set(lc_all) ? lc_all : set(lc_messages) ? lc_messages : set(lang) ? lang : "C";
  // gettext ignores LANGUAGE in the C locale, whose programs are meant to speak their own texts.
  if (is_c_locale(locale)) return TextLanguage::Japanese;
  if (set(language)) {
    // Every language but Japanese has the English catalogue, so the list's first entry decides.
    std::string_view list(language);
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      const std::string_view entry = list.substr(0, colon);
      if (!entry.empty()) return language_of_name(entry);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return language_of_name(locale);
}

TextLanguage text_language() {
  return language_for_locale(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                             std::getenv("LANG"));
}

const char* translated_text(const char* japanese, TextLanguage language) {
  if (language == TextLanguage::Japanese || japanese == nullptr || *japanese == '\0') return japanese;
  const char* english = english_catalogue().find(japanese);
  return english != nullptr ? english : japanese;
}

std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const std::size_t index = std::size_t(pattern[i + 1] - '1');
      if (index < values.size()) {
        text += values.begin()[index];
        ++i;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

std::string tr_fill(const char* japanese, std::initializer_list<std::string_view> values) {
  return fill_text(tr_text(japanese), values);
}
