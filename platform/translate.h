#pragma once
// The program's texts in the user's language. The Japanese texts in the source are the
// program's own; an English catalogue (resources/translations/en.po, compiled by msgfmt and
// built into the program) holds their translations. The language follows the environment as
// gettext's does (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) but does not need the locale installed.
//
// Adding a text that users see outside the window (the window's own texts are in
// resources/translations/quenbel_en.ts, read by Qt):
//   1. write it in Japanese through one of the calls below:
//        tr_text("コンバートに失敗しました。")
//        tr_fill("%1の読み込みに失敗しました。", {name})          (%1 ... %9 are filled in)
//        tr_mark("...") in a table, and tr_text(entry) where it is shown
//   2. add its msgid and English msgstr to resources/translations/en.po (with "#, qt-format"
//      above an entry that holds %1); the test "translations.console_catalogue_complete" runs
//      xgettext over the sources and fails while a text has no translation.
// A text that is English already (most command-line errors) needs neither.
#include <initializer_list>
#include <string>
#include <string_view>

enum class TextLanguage { Japanese, English };

// The language the values of LANGUAGE, LC_ALL, LC_MESSAGES and LANG choose (nullptr or "" for
// one that is unset): a Japanese locale, C, C.UTF-8, POSIX or none give Japanese, any other
// English. LANGUAGE (a list, "de:ja") is read before the others unless the locale is C or POSIX.
TextLanguage language_for_locale(const char* language, const char* lc_all, const char* lc_messages, const char* lang);

// The language of this process's environment.
TextLanguage text_language();

// The text in `language`: the Japanese text itself, or its English translation (the Japanese
// text when the catalogue lacks it).
const char* translated_text(const char* japanese, TextLanguage language);

// The text in the environment's language.
inline const char* tr_text(const char* japanese) { return translated_text(japanese, text_language()); }

// The text in the environment's language with %1 ... %9 replaced by `values`.
std::string tr_fill(const char* japanese, std::initializer_list<std::string_view> values);
std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> values);

// Marks a text that a table keeps and tr_text translates where it is shown.
constexpr const char* tr_mark(const char* japanese) { return japanese; }
