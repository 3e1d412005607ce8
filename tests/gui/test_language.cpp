// The window's language: English for an English (or any other non-Japanese) locale, its own
// Japanese texts for a Japanese or C locale; Qt's own dialogs and their dates follow it.
// QUENBEL_SCREENSHOTS=DIR saves what the tests look at as PNG files there.
#include <cstdlib>
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QTreeView>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/gui/about_dialog.h"
#include "app/gui/compression_dialog.h"
#include "tests/gui/app_support.h"

namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleVariables {
 public:
  // Clearing all four variables before setting the given ones keeps the outcome independent of the
  // machine that runs the tests. A name outside the four would be set here but not restored by the
  // destructor.
  explicit LocaleVariables(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (int i = 0; i < 4; ++i) {
      const char* value = std::getenv(names_[i]);
      // The value is copied into a string because the pointer from getenv may not survive the
      // unsetenv below. A nullopt keeps "was unset" apart from "was set to an empty text", so the
      // destructor can restore either state.
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(names_[i]);
    }
    for (const auto& [name, value] : values) setenv(name, value, 1);
  }
  ~LocaleVariables() {
    for (int i = 0; i < 4; ++i) {
      if (saved_[i])
        setenv(names_[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names_[i]);
    }
  }

 private:
  static constexpr const char* names_[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[4];
};

// True as soon as one UTF-16 unit lies in a kana, kanji, half-width katakana or CJK punctuation
// block. The half-width range matters for menu titles such as "ﾌｧｲﾙ", whose first letter is
// U+FF8C. Full-width Latin letters do not count.
bool has_japanese(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF61 && u <= 0xFF9F) ||
        (u >= 0x3000 && u <= 0x303F))
      return true;
  }
  return false;
}

// Every text a widget shows: its title, its labels, buttons, menus' items.
QStringList shown_texts(const QWidget* widget) {
  // findChildren searches the whole tree below the widget, so nested labels and buttons are
  // included. The result is grouped by widget kind, not by position on screen. removeAll drops
  // empty texts, since a null QString compares equal to an empty one.
  QStringList texts{widget->windowTitle()};
  for (const QLabel* label : widget->findChildren<QLabel*>()) texts << label->text();
  for (const QAbstractButton* button : widget->findChildren<QAbstractButton*>()) texts << button->text();
  for (const QAction* action : widget->findChildren<QAction*>()) texts << action->text();
  texts.removeAll(QString());
  return texts;
}

// Does nothing unless the variable is set and not empty, so ordinary runs write no files. grab()
// renders the widget itself, without needing it to be in front on the screen.
void save_screenshot(QWidget* widget, const char* name) {
  const char* directory = std::getenv("QUENBEL_SCREENSHOTS");
  if (directory == nullptr || *directory == '\0') return;
  widget->grab().save(QString::fromUtf8(directory) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// Looks for a modal T every 10 ms and hands it to `act`. It has to be armed before the call that
// opens the dialog, because that call blocks and the timer fires inside the dialog's own event
// loop. The default of 300 tries gives 301 looks, about three seconds. Locals that `act` captures
// by reference must live until the blocking call returns.
template <typename T>
void when_modal(std::function<void(T*)> act, int tries = 300) {
  QTimer::singleShot(10, [act, tries] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()))
      act(dialog);
    else if (tries > 0)
      when_modal<T>(act, tries - 1);
  });
}

// Each popup's title comes right before its items, in the order the menu test collects them.
// Separators are left out on both sides.
const char* const english_menu[] = {"&File", "&Open...", "Save &As...", "&Options...", "E&xit\tAlt+F4",
                                    "&Picture Format", "Windows &Bitmap (*.BMP)", "&Portable Pixmap (*.PPM)",
                                    "&Korv Picture Format (*.PIC)", "&Other...", "&Help", "&About quenbel..."};

struct LanguageCase {
  const char* name;
  std::initializer_list<std::pair<const char*, const char*>> variables;
  bool english;
};

// Beyond the plain locales, two cases check precedence: LANGUAGE=en wins over a Japanese LANG, and
// LC_ALL=C.UTF-8 wins over an English LANG. With no variable at all the result is the same as for
// the C locale.
const LanguageCase language_cases[] = {
    {"en_US", {{"LANG", "en_US.UTF-8"}}, true},
    {"de_DE", {{"LANG", "de_DE.UTF-8"}}, true},
    {"LANGUAGE_en", {{"LANGUAGE", "en"}, {"LANG", "ja_JP.UTF-8"}}, true},
    {"ja_JP", {{"LANG", "ja_JP.UTF-8"}}, false},
    {"C_UTF8", {{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.UTF-8"}}, false},
    {"none", {}, false},
};

class LanguageTest : public AppTest {};

}  // namespace

TEST_F(LanguageTest, MenusSpeakTheLocalesLanguage) {
  for (const LanguageCase& c : language_cases) {
    // The variables must be in place before the window is made. Dropping the old application first
    // makes show_window() build a new one, so the language of the previous case cannot carry over.
    const LocaleVariables locale(c.variables);
    app.reset();
    show_window();
    QStringList texts;
    for (QAction* title : app->mainFrame()->menuBar()->actions()) {
      texts << title->text();
      for (QAction* item : title->menu()->actions())
        if (!item->isSeparator()) texts << item->text();
    }
    if (c.english) {
      QStringList expected;
      for (const char* text : english_menu) expected << QString::fromUtf8(text);
      EXPECT_EQ(texts, expected) << c.name;
    } else {
      // The program's own texts, as the resource has them.
      EXPECT_EQ(texts.first(), QString::fromUtf8(quenbel_menu::Menu100[0].text)) << c.name;
      // Only the first title and the first item are compared here. With a title at index 0, index
      // 1 is the first entry of its popup.
      EXPECT_EQ(texts[1], QString::fromUtf8(quenbel_menu::FileItems[0].text)) << c.name;
    }
    // The default QLocale formats dates and numbers, so it has to switch together with the texts.
    EXPECT_EQ(QLocale().language(), c.english ? QLocale::English : QLocale::Japanese) << c.name;
    if (c.english) {
      save_screenshot(app->mainFrame(), "main-window-en");
      QMenu* file = popup(0);
      // popup() returns at once, where exec() would block. Processing events lets the menu paint
      // before it is grabbed.
      file->popup(QPoint(0, 0));
      QCoreApplication::processEvents();
      save_screenshot(file, "file-menu-en");
      file->hide();
    }
    app->mainFrame()->close();
  }
}

TEST_F(LanguageTest, DialogsSpeakEnglishInAnEnglishLocale) {
  const LocaleVariables locale({{"LANG", "en_US.UTF-8"}});
  show_window();
  CompressionDialog compression(options, CompressionSample{854, 480, 854 * 480 * 3}, nullptr);
  quenbelAboutDlg about(nullptr);
  for (QDialog* dialog : std::initializer_list<QDialog*>{&compression, &about}) {
    const QStringList texts = shown_texts(dialog);
    // Guards the loop below, which would pass without checking anything if no texts were found.
    EXPECT_GE(texts.size(), 3);
    for (const QString& text : texts) EXPECT_FALSE(has_japanese(text)) << text.toStdString();
  }
  EXPECT_EQ(compression.windowTitle(), QStringLiteral("Video Compression"));
  // The byte count is the third field of the sample above: 854 * 480 * 3 = 1229760, printed
  // without digit grouping.
  EXPECT_EQ(compression.findChild<QLabel*>(QStringLiteral("sample"))->text(), QStringLiteral("854 × 480, 1229760 bytes"));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About quenbel"));
  compression.show();
  about.show();
  save_screenshot(&compression, "compression-dialog-en");
  save_screenshot(&about, "about-dialog-en");
}

TEST_F(LanguageTest, QtsOwnDialogsFollowTheLanguage) {
  for (const LanguageCase& c : language_cases) {
    const LocaleVariables locale(c.variables);
    app.reset();
    show_window();
    WidgetPrompts real_prompts;
    write_bytes(scratch.file("anim.TCH"), std::string(699, 'x'));
    QStringList file_dialog_texts;
    QSize file_dialog_size;
    // Armed before chooseChart(), which does not return until the dialog is closed. The captured
    // locals are filled in while that call is still running.
    when_modal<QFileDialog>([&](QFileDialog* dialog) {
      file_dialog_texts = shown_texts(dialog);
      file_dialog_size = dialog->size();
      // The list is read in the background: its sizes and dates come a moment later.
      QElapsedTimer listed;
      // A single processEvents() call returns once no event is pending, which may be before the
      // listing has arrived. The loop therefore keeps serving events for the full 300 ms.
      listed.start();
      while (listed.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      for (const QTreeView* view : dialog->findChildren<QTreeView*>())
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
          for (int column = 0; column < view->model()->columnCount(view->rootIndex()); ++column)
            file_dialog_texts << view->model()->index(row, column, view->rootIndex()).data().toString();
      save_screenshot(dialog, (std::string("open-dialog-") + c.name).c_str());
      dialog->reject();
    });
    real_prompts.chooseChart(nullptr, QStringLiteral("Timecharts (*.TCH *.tch)"));
    // Also proves that the callback ran: with no texts collected, the English cases below would
    // pass by accident.
    ASSERT_FALSE(file_dialog_texts.isEmpty()) << c.name;
    // Qt's own dialog with its translation: Japanese texts exactly when the window is Japanese.
    const bool japanese = std::any_of(file_dialog_texts.begin(), file_dialog_texts.end(), has_japanese);
    EXPECT_EQ(japanese, !c.english) << c.name << ": " << file_dialog_texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_GE(file_dialog_size.width(), 800) << c.name;

    QStringList box_buttons;
    when_modal<QMessageBox>([&](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons()) box_buttons << button->text();
      box->reject();
    });
    // The box is built within the case, after the language was switched, so its standard buttons
    // take their texts from the current translation.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Quenbel"), QStringLiteral("text"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.exec();
    ASSERT_EQ(box_buttons.size(), 2) << c.name;
    // The texts are joined because one Japanese button is enough: an "OK" that stays in Latin
    // letters next to a Japanese Cancel still counts as Japanese.
    EXPECT_EQ(has_japanese(box_buttons.join(QString())), !c.english) << c.name << ": " << box_buttons.join(' ').toStdString();
    app->mainFrame()->close();
  }
}
