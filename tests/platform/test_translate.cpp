#include "platform/translate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct LocaleCase {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  TextLanguage expected;
};

constexpr auto ja = TextLanguage::Japanese;
constexpr auto en = TextLanguage::English;

// The order gettext reads the environment in, and which locales keep the program's own texts.
constexpr LocaleCase locale_cases[] = {
    {nullptr, nullptr, nullptr, nullptr, ja},
    {"", "", "", "", ja},
    {nullptr, nullptr, nullptr, "C", ja},
    {nullptr, nullptr, nullptr, "C.UTF-8", ja},
    {nullptr, nullptr, nullptr, "C.utf8", ja},
    {nullptr, nullptr, nullptr, "POSIX", ja},
    {nullptr, nullptr, nullptr, "ja_JP.UTF-8", ja},
    {nullptr, nullptr, nullptr, "ja_JP.eucJP", ja},
    {nullptr, nullptr, nullptr, "ja", ja},
    {nullptr, nullptr, nullptr, "en_US.UTF-8", en},
    {nullptr, nullptr, nullptr, "en_GB", en},
    {nullptr, nullptr, nullptr, "de_DE.UTF-8", en},
    {nullptr, nullptr, nullptr, "fr_FR@euro", en},
    {nullptr, nullptr, nullptr, "jv_ID", en},      // Javanese is not Japanese
    {nullptr, nullptr, nullptr, "japanese", en},   // nor is an alias glibc does not know
    // LC_ALL before LC_MESSAGES before LANG; an empty one counts as unset.
    {nullptr, "en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", en},
    {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ja},
    {nullptr, "", "en_US.UTF-8", "ja_JP.UTF-8", en},
    {nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", ja},
    {nullptr, "C", "en_US.UTF-8", "en_US.UTF-8", ja},
    {nullptr, nullptr, "", "de_DE", en},
    // LANGUAGE comes first, its first entry deciding, except in the C locale.
    {"en", nullptr, nullptr, "ja_JP.UTF-8", en},
    {"ja", nullptr, nullptr, "en_US.UTF-8", ja},
    {"ja:en", nullptr, nullptr, "de_DE.UTF-8", ja},
    {"de:ja", nullptr, nullptr, "ja_JP.UTF-8", en},
    {"::ja_JP", nullptr, nullptr, "en_US.UTF-8", ja},
    {"", nullptr, nullptr, "en_US.UTF-8", en},
    {"en", nullptr, nullptr, nullptr, ja},
    {"en", nullptr, nullptr, "C", ja},
    {"en", "POSIX", nullptr, "en_US.UTF-8", ja},
    {"en", nullptr, nullptr, "C.UTF-8", ja},
};

TEST(LanguageChoice, FollowsTheEnvironmentAsGettextReadsIt) {
  for (const LocaleCase& c : locale_cases) {
    const auto shown = [](const char* value) { return value ? '"' + std::string(value) + '"' : std::string("unset"); };
    EXPECT_EQ(language_for_locale(c.language, c.lc_all, c.lc_messages, c.lang), c.expected)
        << "LANGUAGE=" << shown(c.language) << " LC_ALL=" << shown(c.lc_all)
        << " LC_MESSAGES=" << shown(c.lc_messages) << " LANG=" << shown(c.lang);
  }
}

// Restores the four variables a test changes.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (int i = 0; i < 4; ++i) {
      const char* value = std::getenv(names[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(names[i]);
    }
  }
  ~LocaleEnvironment() {
    for (int i = 0; i < 4; ++i) {
      if (saved_[i])
        setenv(names[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names[i]);
    }
  }
  static constexpr const char* names[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  std::optional<std::string> saved_[4];
};

TEST(LanguageChoice, IsReadFromTheProcessEnvironment) {
  const LocaleEnvironment restore;
  EXPECT_EQ(text_language(), TextLanguage::Japanese);
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(text_language(), TextLanguage::English);
  EXPECT_STREQ(tr_text("コンバートに失敗しました。%1"), "The conversion failed %1");
  setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
  EXPECT_EQ(text_language(), TextLanguage::Japanese);
  EXPECT_STREQ(tr_text("コンバートに失敗しました。%1"), "コンバートに失敗しました。%1");
}

TEST(Translation, JapaneseIsTheTextItselfAndEnglishComesFromTheCatalogue) {
  const char* text = "コンバートに失敗しました。%1";
  EXPECT_EQ(translated_text(text, TextLanguage::Japanese), text);
  EXPECT_STREQ(translated_text(text, TextLanguage::English), "The conversion failed %1");
  // A text the catalogue lacks stays as it is, in either language; the empty text is not the
  // catalogue's header.
  EXPECT_STREQ(translated_text("カタログにない文", TextLanguage::English), "カタログにない文");
  EXPECT_STREQ(translated_text("", TextLanguage::English), "");
  EXPECT_EQ(translated_text(nullptr, TextLanguage::English), nullptr);
}

TEST(Translation, FillsNumberedPlaces) {
  EXPECT_EQ(fill_text("%1の読み込みに失敗しました。", {"anim.tch"}), "anim.tchの読み込みに失敗しました。");
  EXPECT_EQ(fill_text("%2 before %1", {"a", "b"}), "b before a");
  // A value is put in as it is, never read for places again; a place without a value stays.
  EXPECT_EQ(fill_text("[%1] %2 100%", {"%2", "x"}), "[%2] x 100%");
  EXPECT_EQ(fill_text("%3%", {"a"}), "%3%");
}

}  // namespace
