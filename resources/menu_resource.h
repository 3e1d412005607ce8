#pragma once
// Menu 100 of the main window: popups, item texts, command numbers and accelerators as the
// resource has them. The window builds its menu bar from this table and nothing else.
#include <array>
#include <cstdint>

// The window translates the texts in the context MenuContext; QT_TRANSLATE_NOOP marks them for
// lupdate and leaves them as they are.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace quenbel_menu {

inline constexpr int MenuId = 100;
inline constexpr const char* MenuContext = "quenbel_menu";

// Command numbers: the menu's, and the ones the picture-format and About handlers bind to.
enum Command : std::uint16_t {
  CM_FILEOPEN = 24332,
  CM_FILESAVEAS = 24334,
  CM_OPTIONS = 24335,
  CM_EXIT = 24310,
  CM_FORMAT_OTHER = 2000,
  CM_FORMAT_BMP = 2001,
  CM_FORMAT_PPM = 2002,
  CM_FORMAT_PIC = 2003,
  CM_HELPABOUT = 2009,
};

struct MenuItem {
  const char* text;        // UTF-8; "&" marks the mnemonic, "\t" starts the accelerator text
  std::uint16_t command;   // 0: a separator
  bool grayed;             // grey in the resource until an enabler says otherwise
};

struct Popup {
  const char* text;
  const MenuItem* items;
  int count;
};

inline constexpr MenuItem FileItems[] = {
    {QT_TRANSLATE_NOOP("quenbel_menu", "開く(&O)..."), CM_FILEOPEN, false},
    {nullptr, 0, false},
    {QT_TRANSLATE_NOOP("quenbel_menu", "名前を付けて保存(&A)..."), CM_FILESAVEAS, true},
    {QT_TRANSLATE_NOOP("quenbel_menu", "オプション(&O)..."), CM_OPTIONS, false},
    {nullptr, 0, false},
    {QT_TRANSLATE_NOOP("quenbel_menu", "終了(&X)\tAlt+F4"), CM_EXIT, false},
};

inline constexpr MenuItem FormatItems[] = {
    {QT_TRANSLATE_NOOP("quenbel_menu", "Windows &Bitmap(*.BMP)"), CM_FORMAT_BMP, false},
    {QT_TRANSLATE_NOOP("quenbel_menu", "&Portable Pixmap(*.PPM)"), CM_FORMAT_PPM, false},
    {QT_TRANSLATE_NOOP("quenbel_menu", "&Korv Picture Format(*.PIC)"), CM_FORMAT_PIC, false},
    {QT_TRANSLATE_NOOP("quenbel_menu", "その他(&X)..."), CM_FORMAT_OTHER, false},
};

inline constexpr MenuItem HelpItems[] = {
    {QT_TRANSLATE_NOOP("quenbel_menu", "quenbel について(&A)..."), CM_HELPABOUT, false},
};

// The popups of menu 100, left to right. The File and Help titles are half-width katakana.
inline constexpr std::array<Popup, 3> Menu100 = {{
    {QT_TRANSLATE_NOOP("quenbel_menu", "ﾌｧｲﾙ(&F)"), FileItems, int(std::size(FileItems))},
    {QT_TRANSLATE_NOOP("quenbel_menu", "画像形式(&P)"), FormatItems, int(std::size(FormatItems))},
    {QT_TRANSLATE_NOOP("quenbel_menu", "ﾍﾙﾌﾟ(&H)"), HelpItems, int(std::size(HelpItems))},
}};

}  // namespace quenbel_menu
